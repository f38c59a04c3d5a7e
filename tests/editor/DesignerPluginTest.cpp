// The editor on a form: the Designer plugin as Designer loads it (its
// widget-box entry, the widget it places, the properties its property
// editor writes), and a form compiled by uic that sets those properties.
#include "TestSupport.h"
#include "ui_EditorForm.h"

#include <corvane/editor/FaxEditorWidget.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QTest>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <memory>

using namespace corvane::editor;

TEST(DesignerPlugin, OffersTheEditorInTheCorvaneGroup) {
  QPluginLoader loader(CORVANE_DESIGNER_PLUGIN);
  ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
  auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->group(), "Corvane");
  // uic creates the class; the widget box shows the control's name, its
  // picture and a tooltip that says what it is.
  EXPECT_EQ(plugin->name(), "corvane::editor::ZtFaxEditorWidget");
  EXPECT_EQ(plugin->includeFile(), "corvane/editor/FaxEditorWidget.h");
  EXPECT_FALSE(plugin->isContainer());
  EXPECT_TRUE(plugin->domXml().contains("class=\"corvane::editor::ZtFaxEditorWidget\""));
  EXPECT_TRUE(plugin->domXml().contains("displayname=\"ZtFaxEditor\""));
  EXPECT_TRUE(plugin->toolTip().startsWith("ZtFaxEditor"));
  const QImage icon = plugin->icon().pixmap(22, 22).toImage();
  ASSERT_FALSE(icon.isNull());
  int opaque = 0, blue = 0;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) {
      const QRgb c = icon.pixel(x, y);
      opaque += qAlpha(c) == 255;
      blue += qAlpha(c) == 255 && qBlue(c) > 150 && qRed(c) < 100;
    }
  EXPECT_GT(opaque, 150);  // the page, not an empty square
  EXPECT_GT(blue, 5);      // and its pen

  QWidget form;
  std::unique_ptr<QWidget> placed(plugin->createWidget(&form));
  auto* widget = qobject_cast<ZtFaxEditorWidget*>(placed.get());
  ASSERT_NE(widget, nullptr);
  // What the property editor writes reaches the control, with its checks.
  EXPECT_TRUE(widget->setProperty("Zoom", 250.0));
  EXPECT_EQ(widget->Editor().Zoom(), 250.0f);
  EXPECT_TRUE(widget->setProperty("MouseAction", "maNothing"));
  EXPECT_EQ(widget->Editor().MouseAction(), maNothing);
  EXPECT_TRUE(widget->property("SmoothView").toBool());
  EXPECT_TRUE(widget->setProperty("SmoothView", false));
  EXPECT_FALSE(widget->Editor().SmoothView());
  corvane::test::MessageBoxCapture box;
  widget->setProperty("EditNumberOfUndos", 21u);
  widget->setProperty("Zoom", 2000.0);
  EXPECT_EQ(widget->Editor().EditNumberOfUndos(), 5u);
  EXPECT_EQ(widget->property("Zoom").toDouble(), 250.0);
  EXPECT_EQ(box.Texts(), (std::vector<std::string>{"Value must be between 0 and 20.", "Valid values are 0.1 to 1000"}));
  EXPECT_EQ(widget->property("Version").toString(), "2.0 (Build 31)");

  // The Text property's font and alignment, as the property editor sets them.
  TText& text = widget->Editor().Text();
  ASSERT_EQ(widget->Editor().FileNew(400, 100, false), 0);
  const int32_t plain = text.CalcWidth("Corvane");
  QFont font = widget->property("TextFont").value<QFont>();
  EXPECT_EQ(font.pointSize(), 18);
  font.setPointSize(36);
  font.setBold(true);
  EXPECT_TRUE(widget->setProperty("TextFont", font));
  EXPECT_EQ(text.Font().Size(), 36);
  EXPECT_TRUE(text.Font().Style().Contains(corvane::platform::vcl::fsBold));
  EXPECT_GT(text.CalcWidth("Corvane"), plain * 3 / 2);
  EXPECT_TRUE(widget->setProperty("TextAlignmentHorz", "ahRightJustify"));
  EXPECT_TRUE(widget->setProperty("TextAlignmentVert", "avBottom"));
  EXPECT_EQ(text.AlignmentHorz(), ahRightJustify);
  EXPECT_EQ(text.AlignmentVert(), avBottom);
  EXPECT_TRUE(widget->setProperty("TextColor", QColor(255, 255, 255)));
  EXPECT_EQ(text.Font().Color(), 0xFFFFFFu);
  // Read-only ones show the page.
  EXPECT_EQ(widget->property("PictureWidth").toUInt(), 400u);
  EXPECT_EQ(widget->property("PictureChanged").toBool(), false);
  EXPECT_FALSE(widget->metaObject()->property(widget->metaObject()->indexOfProperty("PictureWidth")).isWritable());
}

TEST(DesignerPlugin, FormCompiledByUicSetsTheProperties) {
  QWidget host;
  Ui::EditorForm ui;
  ui.setupUi(&host);
  ZtFaxEditor& ed = ui.faxEditor->Editor();
  EXPECT_EQ(ed.Zoom(), 50.0f);
  EXPECT_EQ(ed.MouseAction(), maSelect);
  EXPECT_EQ(ed.EditNumberOfUndos(), 9u);
  EXPECT_TRUE(ed.CustomCursorEnabled());
  EXPECT_EQ(ed.Text().AlignmentHorz(), ahCenter);
  EXPECT_EQ(ed.Text().Font().Size(), 24);
  EXPECT_TRUE(ed.Text().Font().Style().Contains(corvane::platform::vcl::fsItalic));
  // The control fills the widget that the form placed.
  host.show();
  ASSERT_TRUE(corvane::test::WaitUntil([&] { return ed.Widget()->isVisible(); }, std::chrono::seconds(2)));
  EXPECT_EQ(ed.Widget()->size(), ui.faxEditor->size());
  ASSERT_EQ(ed.FileNew(300, 200, false), 0);
  EXPECT_EQ(ed.Zoom(), 100.0f);
}

TEST(DesignerPlugin, TheEventsAreSignalsOfTheFormsWidget) {
  QWidget host;
  Ui::EditorForm ui;
  ui.setupUi(&host);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  ZtFaxEditorWidget* widget = ui.faxEditor;
  ZtFaxEditor& ed = widget->Editor();
  // By name, as a connection made in the form's signal and slot editor.
  QSignalSpy zoom(widget, SIGNAL(zoomChanged(double)));
  QSignalSpy edit(widget, SIGNAL(editChanged(corvane::editor::ZtFaxEditorWidget::ChangeTypeValue)));
  QSignalSpy selection(widget, SIGNAL(selectionChanged(uint, uint, uint, uint)));
  QSignalSpy pressed(widget, SIGNAL(imageMousePressed(int, int, int)));
  QSignalSpy released(widget, SIGNAL(imageMouseReleased(int, int, int)));
  ASSERT_TRUE(zoom.isValid() && edit.isValid() && selection.isValid() && pressed.isValid() && released.isValid());

  ASSERT_EQ(ed.FileNew(300, 200, false), 0);
  ASSERT_EQ(zoom.count(), 1);  // the form's 50 % back to 100
  EXPECT_EQ(zoom.takeFirst().at(0).toDouble(), 100.0);
  ASSERT_EQ(edit.count(), 1);
  EXPECT_EQ(edit.takeFirst().at(0).value<ZtFaxEditorWidget::ChangeTypeValue>(), ZtFaxEditorWidget::ctUndoRedo);
  ed.SetZoom(200);
  ed.SetZoom(100);
  ASSERT_EQ(zoom.count(), 2);
  EXPECT_EQ(zoom.takeFirst().at(0).toDouble(), 200.0);

  // A band dragged over the picture: page pixels in the signals.
  QWidget* image = ed.Image().Widget();
  QTest::mousePress(host.windowHandle(), Qt::LeftButton, Qt::NoModifier, image->mapTo(&host, QPoint(20, 40)));
  QTest::mouseMove(host.windowHandle(), image->mapTo(&host, QPoint(120, 100)));
  QTest::mouseRelease(host.windowHandle(), Qt::LeftButton, Qt::NoModifier, image->mapTo(&host, QPoint(120, 100)));
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed.at(0), (QList<QVariant>{0, 20, 40}));
  ASSERT_EQ(released.count(), 1);
  EXPECT_EQ(released.at(0), (QList<QVariant>{0, 120, 100}));
  ASSERT_GE(selection.count(), 1);
  EXPECT_EQ(selection.last(), (QList<QVariant>{20u, 40u, 120u, 100u}));
  bool selectionEdit = false;
  for (const auto& args : edit) selectionEdit |= args.at(0).value<ZtFaxEditorWidget::ChangeTypeValue>() ==
                                                 ZtFaxEditorWidget::ctSelection;
  EXPECT_TRUE(selectionEdit);
}
