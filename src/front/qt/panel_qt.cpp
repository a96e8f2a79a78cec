/*
 * Loads panels from .ui files at run time and keeps their widgets in a map by model handle. A
 * setter the model also records goes to the model first, on the caller's thread, and then to the
 * widget through OnGui, which holds a worker until the GUI thread has done the work. In the other
 * direction button clicks, timer ticks and the close box become events for Dispatch. The GUI
 * thread therefore has to keep processing events while a worker calls in, and the QApplication has
 * to exist before a QtPanels does.
 */
#include "front/qt/panel_qt.h"

#include "front/model/control_names.h"
#include "front/model/panel_model.h"

#include <cstdlib>
#include <cstring>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUiLoader>
#include <QUrl>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "catalogue/catalogue.h"
#include "catalogue/controls.h"

namespace velmar {
namespace {

// Panel text arrives in Windows-1252, so it passes through here on its way to a widget. File paths
// do not: they use fromStdString, which reads UTF-8.
QString Q(const std::string& cp1252) { return QString::fromUtf8(Cp1252ToUtf8(cp1252)); }

class QtPanels;

// Turns the window's close box into the panel's close event.
class CloseFilter : public QObject {
 public:
  CloseFilter(QtPanels* owner, int panel) : owner_(owner), panel_(panel) {}
  // Defined below QtPanels, because it calls Close, which needs the complete class.
  bool eventFilter(QObject* obj, QEvent* ev) override;

 private:
  QtPanels* owner_;
  int panel_;
};

// Draws the panel model in Qt widgets and forwards clicks, the timer and the close box to
// the model's dispatch. Widgets are touched on the GUI thread only.
class QtPanels : public QObject, public ModelPanels {
 public:
  QtPanels(Clock& clock, std::string dir) : ModelPanels(clock), dir_(std::move(dir)) {
    // One timer serves all panels. The tick looks up MainPanel() each time it fires, so no panel
    // has to exist yet when the connection is made.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Dispatch({MainPanel(), MAIN_TIMER, EVENT_TIMER_TICK}); });
  }
  ~QtPanels() override {
    for (auto& [h, w] : widgets_) delete w.root;
  }

  // Runs `f` on the GUI thread; the calling worker waits for it. Qt hands the posted call
  // over under its own futex-based lock, which ThreadSanitizer cannot see, so both ends also
  // pass through `HandOff()`: the worker holds it while posting, the GUI thread takes it
  // before reading what was posted. The wait is a shared promise so neither side outlives it.
  template <class F>
  auto OnGui(F f) -> decltype(f()) {
    // A queued call from the GUI thread would wait for itself forever, so there `f` runs at once.
    if (QThread::currentThread() == qApp->thread()) return f();
    if constexpr (std::is_void_v<decltype(f())>) {
      PostAndWait([&f] { f(); });
    } else {
      // The result type must be default-constructible and assignable. Capturing `r` and `f` by
      // reference holds because PostAndWait returns only after the work has run.
      decltype(f()) r{};
      PostAndWait([&f, &r] { r = f(); });
      return r;
    }
  }

  void PostAndWait(const std::function<void()>& work) {
    // The lambda keeps its own copy of the pointer, so the promise still exists while set_value
    // finishes, even if the woken worker has already returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
      // This scope must close before the wait below: the GUI thread takes the same mutex before it
      // runs the work, so a worker that waited while holding it would block both.
      std::lock_guard posting(HandOff());
      QMetaObject::invokeMethod(this, [&work, done] {
        { std::lock_guard received(HandOff()); }
        work();
        done->set_value();
      }, Qt::QueuedConnection);
    }
    finished.wait();
  }

  static std::mutex& HandOff() {
    static std::mutex m;
    return m;
  }

  // The model hands out the handle first, because the widget map and the signal connections are
  // keyed by it. If Build fails, only the model's panel is discarded, since Build adds no map
  // entry before the file has loaded. The caller gets the negative code.
  int LoadPanel(int resource) override {
    int h = ModelPanels::LoadPanel(resource);
    if (h < 0) return h;
    int built = OnGui([&]() -> int { return Build(h, resource); });
    if (built < 0) ModelPanels::DiscardPanel(h);
    return built < 0 ? built : h;
  }
  // The panel file's widgets for model panel `h`; negative when the file cannot be read.
  int Build(int h, int resource) {
    // With dir_ "panels" and resource 3 this opens "panels/Velmar-loader-3.ui".
    QFile file(QString::fromStdString(dir_ + "/Velmar-loader-" + std::to_string(resource) + ".ui"));
    if (!file.open(QFile::ReadOnly)) return -1;
    QUiLoader loader;
    QWidget* root = loader.load(&file);
    if (!root) return -2;
    Widgets& p = widgets_[h];
    p.root = root;
    const auto& names = ControlNames(resource);
    for (auto& [control, name] : names) {
      QWidget* w = root->findChild<QWidget*>(name);
      // A control the panel file lacks is simply not mapped; Ctrl then returns null for it and the
      // setters leave the screen alone.
      if (!w) continue;
      p.controls[control] = w;
      // Kept before anything overwrites the label, so that DefaultCtrl can put the panel file's
      // text back.
      if (auto* label = qobject_cast<QLabel*>(w)) label->setProperty("defaultText", label->text());
      // `clicked` fires for the user's clicks but not for setChecked, so SetCtrlVal on a button
      // does not come back as a commit.
      if (auto* b = qobject_cast<QAbstractButton*>(w))
        connect(b, &QAbstractButton::clicked, this, [this, h, control] { Dispatch({h, control, EVENT_COMMIT}); });
      if (w->property("velmarKind").toString() == "light") Light(w, false, w->property("labelText").toString());
      if (auto* table = qobject_cast<QTableWidget*>(w)) {
        table->verticalHeader()->hide();
        table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);  // cells of two lines
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setStretchLastSection(true);
        connect(table, &QTableWidget::itemSelectionChanged, this, [this, h, control, table] {
          // An emptied selection is reported as row -1; otherwise the row of the first selected
          // item counts.
          QList<QTableWidgetItem*> items = table->selectedItems();
          SelectRow(h, control, items.isEmpty() ? -1 : items.front()->row());
        });
      }
    }
    root->installEventFilter(new CloseFilter(this, h));
    // Either of these panels sets the interval of the shared timer, and the one loaded last wins.
    // A missing, zero or negative property gives 1.0. The timer runs at the interval scaled by the
    // clock, while interval_ keeps the unscaled figure for GetTimerInterval.
    if (resource == kResMainPanel || resource == kResStationPanel) {
      double interval = root->property("timerInterval").toDouble();
      timer_->setInterval(static_cast<int>(clock_.Scaled(interval > 0 ? interval : 1.0).count()));
      interval_ = interval > 0 ? interval : 1.0;
    }
    return 0;
  }
  void DisplayPanel(int panel) override {
    OnGui([&] {
      QWidget* w = Root(panel);
      if (!w) return;
      // Fitted before show(), so the window first appears at its final size and place.
      if (panel == MainPanel()) FitOnScreen(w, panel);
      w->show();
    });
  }
  void SetActivePanel(int panel) override {
    OnGui([&] {
      if (QWidget* w = Root(panel)) w->activateWindow();
    });
  }
  void DiscardPanel(int panel) override {
    ModelPanels::DiscardPanel(panel);
    OnGui([&] {
      auto it = widgets_.find(panel);
      if (it == widgets_.end()) return;
      it->second.root->hide();
      // Deleted later, not here: a discard can come from a callback that one of this panel's own
      // widgets set off, and that widget is still in use until its signal returns.
      it->second.root->deleteLater();
      widgets_.erase(it);
    });
  }
  void InstallPopup(int panel) override {
    ModelPanels::InstallPopup(panel);
    OnGui([&] {
      QWidget* w = Root(panel);
      if (!w) return;
      if (QWidget* main = Root(MainPanel())) {
        w->setParent(main, Qt::Dialog);  // modal over the main panel, centred on it
      }
      // Modality takes effect only on a hidden window, so it is set before show(). The setParent
      // above has also hidden the widget, which makes the show() necessary.
      w->setWindowModality(Qt::ApplicationModal);
      w->show();
      w->raise();
      w->activateWindow();
    });
  }
  void RemovePopup() override {
    // Read before the model drops the popup, as afterwards its handle would no longer be on top.
    // The window is only hidden; its widgets stay until DiscardPanel, so the panel can be
    // installed again.
    int top = TopPopup();
    ModelPanels::RemovePopup();
    OnGui([&] {
      if (QWidget* w = Root(top)) w->hide();
    });
  }
  void SetCtrlVal(int panel, int control, const std::string& text) override {
    ModelPanels::SetCtrlVal(panel, control, text);
    OnGui([&] {
      QWidget* w = Ctrl(panel, control);
      // The same call appends to a text box but replaces the text of a label.
      if (auto* box = qobject_cast<QPlainTextEdit*>(w)) {
        AppendStatus(box, text);
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(Q(text));
      }
    });
  }
  void SetCtrlVal(int panel, int control, double value) override {
    ModelPanels::SetCtrlVal(panel, control, value);
    OnGui([&] {
      QWidget* w = Ctrl(panel, control);
      if (!w) return;
      // Stored on the widget for two readers: GetCtrlVal, for controls that are not buttons, and
      // SetLabel, which redraws a light in its present state.
      w->setProperty("velmarValue", value);
      // The fraction is cut off: 37.9 shows as 37.
      if (auto* bar = qobject_cast<QProgressBar*>(w)) bar->setValue(static_cast<int>(value));
      else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(value != 0);
      else if (w->property("velmarKind").toString() == "light") Light(w, value != 0, w->property("labelText").toString());
    });
  }
  double GetCtrlVal(int panel, int control) override {
    return OnGui([&]() -> double {
      QWidget* w = Ctrl(panel, control);
      // A checkable button is read from the widget, since a click toggles it there without passing
      // through SetCtrlVal. An unknown control reads as 0.0.
      if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1.0 : 0.0;
      return w ? w->property("velmarValue").toDouble() : 0.0;
    });
  }
  void ResetTextBox(int panel, int control, const std::string& text) override {
    ModelPanels::ResetTextBox(panel, control, text);
    OnGui([&] {
      if (auto* box = qobject_cast<QPlainTextEdit*>(Ctrl(panel, control))) {
        box->clear();
        // Goes through AppendStatus so that replaced text gets the same line breaks and length
        // limit as appended text.
        AppendStatus(box, text);
      }
    });
  }
  void DefaultCtrl(int panel, int control) override {
    ModelPanels::DefaultCtrl(panel, control);
    OnGui([&] {
      if (auto* label = qobject_cast<QLabel*>(Ctrl(panel, control)))
        label->setText(label->property("defaultText").toString());
    });
  }
  void SetDimmed(int panel, int control, bool dimmed) override {
    ModelPanels::SetDimmed(panel, control, dimmed);
    OnGui([&] {
      if (QWidget* w = Ctrl(panel, control)) w->setEnabled(!dimmed);
    });
  }
  void SetLabel(int panel, int control, const std::string& label) override {
    ModelPanels::SetLabel(panel, control, label);
    OnGui([&] {
      QWidget* w = Ctrl(panel, control);
      if (!w) return;
      QString text = Q(label);
      // The light is tested before the plain label because it is drawn in a QLabel too; in the
      // other order a new label would wipe out its coloured dot. A light with no value yet counts
      // as off.
      if (auto* bar = qobject_cast<QProgressBar*>(w)) bar->setFormat(text);
      else if (w->property("velmarKind").toString() == "light") Light(w, w->property("velmarValue").toDouble() != 0, text);
      else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
      else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    });
  }
  void SetTextColor(int panel, int control, unsigned rgb) override {
    OnGui([&] {
      if (QWidget* w = Ctrl(panel, control)) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, QColor::fromRgb(rgb));
        w->setPalette(pal);
      }
    });
  }
  void SetTextBold(int panel, int control, bool bold) override {
    OnGui([&] {
      if (QWidget* w = Ctrl(panel, control)) {
        QFont f = w->font();
        f.setBold(bold);
        w->setFont(f);
      }
    });
  }
  void SetFillColor(int panel, int control, unsigned rgb) override {
    ModelPanels::SetFillColor(panel, control, rgb);
    OnGui([&] {
      if (auto* bar = qobject_cast<QProgressBar*>(Ctrl(panel, control))) {
        bar->setProperty("velmarFill", rgb);
        // name() gives the form a style sheet takes: 0xFF8000 becomes "#ff8000".
        bar->setStyleSheet(QString("QProgressBar::chunk { background-color: %1; }").arg(QColor::fromRgb(rgb).name()));
      }
    });
  }
  void SetTableHeader(int panel, int control, int column, const std::string& text) override {
    ModelPanels::SetTableHeader(panel, control, column, text);
    OnGui([&] {
      auto* table = qobject_cast<QTableWidget*>(Ctrl(panel, control));
      // A column the widget does not have is ignored here, after the model has already been told
      // of it.
      if (!table || column < 0 || column >= table->columnCount()) return;
      table->setHorizontalHeaderItem(column, new QTableWidgetItem(Q(text)));
    });
  }
  void SetTableCell(int panel, int control, int row, int column, const std::string& text) override {
    ModelPanels::SetTableCell(panel, control, row, column, text);
    OnGui([&] {
      auto* table = qobject_cast<QTableWidget*>(Ctrl(panel, control));
      if (!table || column >= table->columnCount()) return;
      // The table grows to reach the row and never shrinks here: writing row 4 of a two-row table
      // makes it five rows.
      if (row >= table->rowCount()) table->setRowCount(row + 1);
      // The isValid test matters because a missing property also converts to 0, which would turn
      // column 0 of an ordinary table into progress bars.
      if (column == table->property("progressColumn").toInt() && table->property("progressColumn").isValid()) {
        auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(row, column));
        if (!bar) {
          bar = new QProgressBar;
          bar->setRange(0, 100);
          // The table takes ownership of the bar, and later writes to the cell find it again
          // through cellWidget.
          table->setCellWidget(row, column, bar);
        }
        // The text has to be a whole number: "42" sets the bar to 42, and text that does not parse
        // gives 0.
        bar->setValue(Q(text).toInt());
        return;
      }
      QTableWidgetItem* item = table->item(row, column);
      if (!item) {
        item = new QTableWidgetItem;
        // Without the editable flag the user can select a cell but not type into it.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, column, item);
      }
      if (item->text() != Q(text)) item->setText(Q(text));
    });
  }
  void SetTimerEnabled(int panel, int control, bool enabled) override {
    ModelPanels::SetTimerEnabled(panel, control, enabled);
    OnGui([&] {
      // `panel` and `control` matter only to the model; on the Qt side this starts or stops the
      // one shared timer, whichever panel is named.
      if (enabled) timer_->start();
      else timer_->stop();
    });
  }
  double GetTimerInterval(int, int) override { return interval_; }
  void SetToolTip(int panel, int control, const std::string& text) override {
    ModelPanels::SetToolTip(panel, control, text);
    OnGui([&] {
      if (QWidget* w = Ctrl(panel, control)) w->setToolTip(Q(text));
    });
  }
  void SetPanelTitle(int panel, const std::string& title) override {
    ModelPanels::SetPanelTitle(panel, title);
    OnGui([&] {
      if (QWidget* w = Root(panel)) w->setWindowTitle(Q(title));
    });
  }
  void MessagePopup(const std::string& title, const std::string& message) override {
    OnGui([&] {
      QMessageBox box(QMessageBox::NoIcon, Q(title), Q(message), QMessageBox::Ok, Root(MainPanel()));
      box.setWindowModality(Qt::ApplicationModal);
      // exec() runs an event loop of its own, so a calling worker stays blocked until the user
      // answers, while ticks and queued calls go on being handled.
      box.exec();
    });
  }
  int GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) override {
    return OnGui([&]() -> int {
      // Counts the buttons that have a label: "Yes", "No" and "" give 2 and the question icon, a
      // lone "OK" gives the information icon.
      int count = !b.b1.empty() + !b.b2.empty() + !b.b3.empty();
      QMessageBox box(count > 1 ? QMessageBox::Question : QMessageBox::Information, Q(title), Q(message),
                      QMessageBox::NoButton, Root(MainPanel()));
      box.setWindowModality(Qt::ApplicationModal);
      const std::string* labels[] = {&b.b1, &b.b2, &b.b3};
      QPushButton* buttons[3] = {};
      for (int i = 0; i < 3; ++i)
        if (!labels[i]->empty()) buttons[i] = box.addButton(Q(*labels[i]), QMessageBox::ActionRole);
      // `enter`, `escape` and `active` number the buttons from 1. A number out of range, or one
      // whose label is empty, is passed over; for `enter` the box then gets no default button.
      if (b.enter >= 1 && b.enter <= 3 && buttons[b.enter - 1]) box.setDefaultButton(buttons[b.enter - 1]);
      else box.setDefaultButton(static_cast<QPushButton*>(nullptr));
      if (b.escape >= 1 && b.escape <= 3 && buttons[b.escape - 1]) box.setEscapeButton(buttons[b.escape - 1]);
      if (b.active >= 1 && b.active <= 3 && buttons[b.active - 1]) buttons[b.active - 1]->setFocus();
      box.exec();
      // Returns the button's position among the three, not among those shown: with b2 empty, a
      // click on the third still returns 3.
      for (int i = 0; i < 3; ++i)
        if (buttons[i] && box.clickedButton() == buttons[i]) return i + 1;
      // Reached when the box ended without a click on one of these buttons; that counts as the
      // escape choice.
      return b.escape;
    });
  }
  void SetWaitCursor(bool on) override {
    OnGui([&] {
      // Qt stacks override cursors, so the flag lets through one push and one matching pop;
      // repeated calls with the same value change nothing.
      if (on && !waitCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
      if (!on && waitCursor_) QApplication::restoreOverrideCursor();
      waitCursor_ = on;
    });
  }
  void ProcessDrawEvents() override {
    // User input is held back, so no click can start another callback in the middle of the one
    // that is drawing. Called from a worker, this does nothing.
    if (QThread::currentThread() == qApp->thread()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void RunUserInterface() override {
    // Has to come first, as exec() does not return until the loop exits.
    BeginRun();
    QApplication::exec();
  }
  void QuitUserInterface() override {
    // The model learns of it first, so that a wait in AwaitCommit can end with false. The exit is
    // queued to the application's thread, which lets a worker call this.
    ModelPanels::QuitUserInterface();
    // exit, not quit: quit asks every window to close, and the panels refuse their close box.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
  void ResetTimer() override {
    ModelPanels::ResetTimer();
    OnGui([&] {
      // start() on a running timer begins a full interval again. A stopped timer must stay
      // stopped, hence the test.
      if (timer_->isActive()) timer_->start();
    });
  }
  bool OpenDocumentInDefaultViewer(const std::string& path) override {
    return OnGui([&] {
      // Made absolute because the viewer is another program and cannot be relied on to share this
      // working directory.
      return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
    });
  }

  // Close box of a panel's window.
  void Close(int panel) { Dispatch({panel, 0, EVENT_CLOSE}); }

 protected:
  // A worker waits on its own thread; on the GUI thread the window's events keep flowing.
  bool AwaitNext(int panel) override {
    if (QThread::currentThread() != qApp->thread()) return AwaitCommit(panel, POPUP_NEXT);
    // The 50 ms limit hands control back to AwaitCommit even when window events keep arriving, so
    // it can look for the commit.
    return AwaitCommit(panel, POPUP_NEXT, [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50); });
  }

 private:
  struct Widgets {
    QWidget* root = nullptr;
    // Points into the tree under `root`, which owns these widgets; an entry must leave the map
    // together with its root.
    std::map<int, QWidget*> controls;
  };
  QWidget* Root(int panel) {
    auto it = widgets_.find(panel);
    return it == widgets_.end() ? nullptr : it->second.root;
  }
  // For the GUI thread only, like Root. Null stands for an unknown panel as well as an unknown
  // control, so callers test just once.
  QWidget* Ctrl(int panel, int control) {
    auto it = widgets_.find(panel);
    if (it == widgets_.end()) return nullptr;
    auto c = it->second.controls.find(control);
    return c == it->second.controls.end() ? nullptr : c->second;
  }
  // A netbook's 1024x600 screen is lower than the panel: the status box gives up height
  // so the bottom row of buttons stays on the screen, and the window opens inside it.
  void FitOnScreen(QWidget* w, int panel) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    const int frame = 40;  // title bar and borders, before the window manager says
    const int room = avail.height() - frame;
    if (w->height() > room) {
      // Example: 560 pixels available leave a room of 520. A window 640 high is 120 over, so a
      // status box with a minimum of 200 goes down to 80; it never goes below 60 here. This
      // precedes the resize, because the window's own minimum height depends on it.
      if (QWidget* status = Ctrl(panel, MAIN_STATUS))
        status->setMinimumHeight(std::max(60, status->minimumHeight() - (w->height() - room)));
      w->resize(std::min(w->width(), avail.width()), std::max(room, w->minimumSizeHint().height()));
    }
    if (w->width() > avail.width()) w->resize(avail.width(), w->height());
    // Centres the window, frame included, in the available area. The max with 0 keeps the top left
    // corner on screen when the window is larger than the area: 900 wide on 1024 starts 62 in,
    // 1100 wide would start at 0.
    w->move(avail.left() + std::max(0, (avail.width() - w->width()) / 2),
            avail.top() + std::max(0, (avail.height() - w->height() - frame) / 2));
  }
  static void Light(QWidget* w, bool on, const QString& label) {
    // Remembered so that SetCtrlVal can redraw the light with its current label when only the
    // state changes.
    w->setProperty("labelText", label);
    auto* l = qobject_cast<QLabel*>(w);
    if (!l) return;
    // The label is escaped because this is rich text: "A<B" would otherwise be read as a tag.
    // Passing both values to a single arg() call also keeps a "%1" inside a label from being
    // replaced.
    l->setText(QString("<span style='font-size:15pt; color:%1'>&#9679;</span>&nbsp;%2")
                   .arg(on ? "#1fb141" : "#b8bec4", label.toHtmlEscaped()));
  }
  static void AppendStatus(QPlainTextEdit* box, const std::string& text) {
    // The instrument ends lines with CR LF, echoes end in a bare CR: both are one line break.
    QString t = Q(VisibleControls(text));
    // Pairs go first; if bare CRs were replaced before them, each "\r\n" would become two line
    // breaks. "OK\r\nGO\r" ends up as "OK\nGO\n".
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    // textCursor() returns a copy, so moving it to the end does not move the user's own cursor or
    // selection.
    QTextCursor c = box->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(t);
    if (box->document()->characterCount() > static_cast<int>(kStatusBoxTail)) {
      // The oldest quarter goes; the log keeps everything.
      QTextCursor head(box->document());
      head.setPosition(0);
      // Cutting down to three quarters, not just to the limit, means the next few appends need no
      // trimming. If the limit were 1000, a count of 1001 would lose its first 251 characters and
      // keep 750.
      head.setPosition(box->document()->characterCount() - static_cast<int>(kStatusBoxTail * 3 / 4),
                       QTextCursor::KeepAnchor);
      head.removeSelectedText();
    }
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  }

  std::string dir_;
  QTimer* timer_;
  double interval_ = 1.0;
  std::map<int, Widgets> widgets_;  // GUI thread only
  bool waitCursor_ = false;
};

// It takes both steps to keep the window open: ignore() tells Qt the close was refused, and
// returning true keeps the event from the widget's own handler. Other events pass through
// untouched.
bool CloseFilter::eventFilter(QObject* obj, QEvent* ev) {
  if (ev->type() == QEvent::Close) {
    ev->ignore();  // the loader decides whether the window goes
    owner_->Close(panel_);
    return true;
  }
  return QObject::eventFilter(obj, ev);
}

}  // namespace

std::unique_ptr<PanelServices> MakeQtPanels(int& argc, char** argv, Clock& clock, const std::string& panelDir) {
  // Must run on the GUI thread and before the QtPanels is built, which needs qApp and creates a
  // timer. QApplication holds on to `argc` and `argv`, so both must live as long as it does.
  if (!QApplication::instance()) {
    new QApplication(argc, argv);  // lives until the process ends, as Qt expects
    QApplication::setApplicationName("velmar-loader");
  }
  return std::make_unique<QtPanels>(clock, panelDir);
}

// no_window.cpp defines this and MakeWindow as well, so a build links one of the two files, not
// both.
const char* WindowName() { return "Qt window"; }

std::unique_ptr<PanelServices> MakeWindow(int& argc, char** argv, Clock& clock, const std::string& panelDir) {
  // Without a display Qt would abort; the terminal serves then.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // A non-empty QT_QPA_PLATFORM is enough by itself: "offscreen", for instance, needs no display
  // server. With none of the three set, the result is null and no QApplication is created.
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || (platform && std::strlen(platform) > 0);
  return display ? MakeQtPanels(argc, argv, clock, panelDir) : nullptr;
}

}  // namespace velmar
