// The Designer side of ZtFaxEditorWidget: it names the widget, its group
// and its header, and makes the instances that Designer places on a form.
#include <corvane/editor/FaxEditorWidget.h>

#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <QIcon>
#include <QObject>

namespace corvane::editor {

class ZtFaxEditorPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  explicit ZtFaxEditorPlugin(QObject* parent = nullptr) : QObject(parent) {}

  // The class that forms name and uic creates; the widget box shows the
  // control's own name (displayname below).
  QString name() const override { return "corvane::editor::ZtFaxEditorWidget"; }
  QString group() const override { return "Corvane"; }
  QString toolTip() const override { return "ZtFaxEditor: fax image editor"; }
  QString whatsThis() const override {
    return "ZtFaxEditor, a scrolling, zooming fax page editor with selection, drawing, text, undo and TIFF pages.";
  }
  QString includeFile() const override { return "corvane/editor/FaxEditorWidget.h"; }
  QIcon icon() const override { return ZtFaxEditorWidget::Icon(); }
  bool isContainer() const override { return false; }
  QWidget* createWidget(QWidget* parent) override { return new ZtFaxEditorWidget(parent); }
  bool isInitialized() const override { return FInitialized; }
  void initialize(QDesignerFormEditorInterface*) override { FInitialized = true; }
  QString domXml() const override {
    return "<ui language=\"c++\" displayname=\"ZtFaxEditor\">"
           "<widget class=\"corvane::editor::ZtFaxEditorWidget\" name=\"faxEditor\">"
           "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>400</width><height>300</height></rect>"
           "</property></widget></ui>";
  }

 private:
  bool FInitialized = false;
};

}  // namespace corvane::editor

#include "FaxEditorPlugin.moc"
