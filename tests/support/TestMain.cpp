// Test main: a headless widget application around the GoogleTest run.
#include <gtest/gtest.h>

#include <QApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    std::string dir = std::string(CORVANE_BINARY_DIR) + "/xdg-runtime";
    mkdir(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  // Tests never touch the user's registry file.
  if (!std::getenv("CORVANE_REGISTRY")) {
    std::string reg = std::string(CORVANE_BINARY_DIR) + "/test-tmp/registry-" + std::to_string(getpid()) + ".ini";
    setenv("CORVANE_REGISTRY", reg.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  int rc = RUN_ALL_TESTS();
  if (const char* reg = std::getenv("CORVANE_REGISTRY"); reg && std::string(reg).find("/registry-") != std::string::npos)
    std::remove(reg);
  return rc;
}
