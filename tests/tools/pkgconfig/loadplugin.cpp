// Loads a Qt plugin as Qt Designer would and prints the class it offers;
// the plugin's own libraries must be found through its RUNPATH.
#include <QCoreApplication>
#include <QJsonObject>
#include <QPluginLoader>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
  if (!loader.load()) {
    std::fprintf(stderr, "%s\n", qPrintable(loader.errorString()));
    return 1;
  }
  std::printf("loaded %s\n", qPrintable(loader.metaData().value("className").toString()));
  return 0;
}
