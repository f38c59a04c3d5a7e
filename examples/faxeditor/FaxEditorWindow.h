// The fax editor's main window around the ZtFaxEditor control: menus and a
// tool bar with icons, the page list of a TIFF file, the zoom, the tools
// (drag, select, line, rectangle, text), undo and redo named after the
// edit they take back, and a prompt before unsaved edits would be lost
// (quitting, closing, opening another file or page, a new page). The title
// shows the file and, with a star, that it has unsaved edits.
//
// RunCommand runs the scripted commands of `faxeditor --do` without any
// prompt; see main.cpp for the list.
#pragma once

#include <corvane/editor/UnitZtFaxEditor.h>

#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QActionGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace faxeditor {

using corvane::editor::ZtFaxEditor;

// What a press on the picture does besides the editor's own mouse action.
enum Tool { toolDrag, toolSelect, toolNone, toolLine, toolRectangle, toolText };

class FaxEditorWindow : public QMainWindow {
 public:
  FaxEditorWindow();
  ~FaxEditorWindow() override;

  ZtFaxEditor& Editor() { return ed_; }
  void SetTool(Tool t);
  Tool CurrentTool() const;
  // View > Smooth when zoomed out.
  void SetSmoothView(bool on);

  // Opens page `page` of a file and lists the file's pages; no prompt.
  int32_t Open(const std::string& name, uint32_t page);
  // Runs one editing command and prints "ok COMMAND" or "error COMMAND: N text".
  int32_t RunCommand(const QString& line);

  // True when nothing would be lost: no unsaved edits, or the user saved
  // them or chose to discard them. False when the user cancelled.
  bool MayDiscardChanges();
  // Resamples a page whose pixels stand for XDpi x YDpi to NewXDpi x
  // NewYDpi, keeping its size on paper; one undo step ("Resize").
  int32_t Resample(uint16_t XDpi, uint16_t YDpi, uint16_t NewXDpi, uint16_t NewYDpi);
  // The file shown ("" for a new page).
  const std::string& FileName() const { return file_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int32_t Report(const std::string& what, int32_t r);
  int32_t Save(const std::string& name);
  int32_t SaveCurrent();
  bool SaveAs();
  void OpenFromDialog();
  void OpenPage(uint32_t page);
  void NewPage();
  void RotateAndOffer(double angle);
  void OfferResample(uint16_t xdpi, uint16_t ydpi);
  void ZoomStep(int direction);
  void About();

  QAction* Add(QMenu* menu, const QString& name, const QString& icon, const QString& text, const QKeySequence& key,
               std::function<void()> run);
  void MakeMenus();
  void MakeToolBar();
  void ListPages(uint32_t page);
  int32_t CurrentPage() const;
  void ToolUp(int32_t x, int32_t y);
  int32_t PageOperation(int32_t (ZtFaxEditor::*operation)(const std::string&, int32_t), const std::string& name,
                        int32_t page);
  void UpdateActions();
  void UpdateTitle();

  ZtFaxEditor ed_{nullptr};
  std::string file_;
  uint32_t shown_ = 0;  // the page of file_ on screen, from 1 (0: none)
  QPoint press_;
  QComboBox* pages_ = nullptr;
  QDoubleSpinBox* zoom_ = nullptr;
  QActionGroup* tools_ = nullptr;
  std::array<QAction*, 6> toolActions_{};
  QLabel* position_ = nullptr;
  QLabel* selection_ = nullptr;
  QAction* undo_ = nullptr;
  QAction* redo_ = nullptr;
  QAction* cut_ = nullptr;
  QAction* copy_ = nullptr;
  QAction* paste_ = nullptr;
  QAction* smooth_ = nullptr;
};

}  // namespace faxeditor
