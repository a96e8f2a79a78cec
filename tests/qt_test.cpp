// The Qt window: panel files, control kinds, translations, popups across threads.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QLayout>
#include <QScreen>
#include <atomic>
#include <future>
#include <thread>

#include "app/loader.h"
#include "front/model/control_names.h"
#include "front/qt/panel_qt.h"
#include "support/fixtures.h"
#include "support/loader_fixture.h"
#include "support/popup_scenario.h"

namespace velmar::test {
namespace {

// Drives the Qt front end inside the test process and compares what the panel calls did with what
// the widgets show. Each test gets its own panels, loader and fakes from QtPanel, loads panels by
// resource number and finds widgets by object name among the top-level windows. In the popup tests
// a worker thread asks while the test's own thread pumps Qt events, since widgets may be touched
// only there. The tests of window_behaviour.inc run on the same fixture through its small text and
// state readers. These arguments sit at namespace scope because QApplication needs them to stay
// valid for as long as it lives.
int argc_ = 1;
char arg0_[] = "velmar_qt_tests";
char* argv_[] = {arg0_, nullptr};

class QtPanel : public ::testing::Test {
 protected:
  QtPanel() : devices({}), com(clock) {
    clock.scale = 0.02;
    ui = MakeQtPanels(argc_, argv_, clock, BuildDir());
    Services s{*ui, com, devices, clock, runner};
    s.programDir = BuildDir();
    loader = std::make_unique<Loader>(s);
  }
  ~QtPanel() override {
    // Panels are discarded while ui still exists, as members are destroyed only after this body.
    for (int h : loaded) ui->DiscardPanel(h);
    // Deferred deletions normally wait for an event loop, and none is running here. Carrying them
    // out now keeps a dead window from being found by name in the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  int Load(int resource) {
    int h = ui->LoadPanel(resource);
    // Only valid handles are kept, so a failed load is not discarded later.
    if (h > 0) loaded.push_back(h);
    return h;
  }
  QWidget* Root(const char* name) {
    // Hidden windows are in this list too, so a panel is found before it is displayed.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name) return w;
    return nullptr;
  }
  template <class T>
  T* Child(const char* root, const char* name) {
    QWidget* r = Root(root);
    return r ? r->findChild<T*>(name) : nullptr;
  }
  QString LightText(const char* name) { return Child<QLabel>("MainPanel", name)->text(); }
  // What window_behaviour.inc reads, on the main panel.
  QWidget* Control(int control) { return Child<QWidget>("MainPanel", ControlNames(kResMainPanel).at(control)); }
  // The unnamed handle is ignored: this reader and its neighbours look at the main panel alone.
  std::string Title(int) { return Root("MainPanel")->windowTitle().toStdString(); }
  std::string Tip(int, int control) { return Control(control)->toolTip().toStdString(); }
  std::string Light(int, int control) { return Control(control)->property("labelText").toString().toStdString(); }
  // Radio and push buttons both pass the QAbstractButton cast; a widget of another kind gives an
  // empty text.
  std::string Text(int, int control) {
    QWidget* w = Control(control);
    if (auto* box = qobject_cast<QPlainTextEdit*>(w)) return box->toPlainText().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    return "";
  }
  // Also false for a control that is no button.
  bool Checked(int, int control) {
    auto* button = qobject_cast<QAbstractButton*>(Control(control));
    return button && button->isChecked();
  }
  std::unique_ptr<PanelServices> Elsewhere() { return MakeQtPanels(argc_, argv_, clock, "/nonexistent"); }

  // Members are built in this order, so clock and devices exist before com and the loader that use
  // them. Destruction runs backwards, which ends the loader before the ui it refers to.
  FakeClock clock;
  FixedDeviceLister devices;
  ComPorts com;
  FakeRunner runner;
  std::unique_ptr<PanelServices> ui;
  std::unique_ptr<Loader> loader;
  std::vector<int> loaded;
};

TEST_F(QtPanel, EveryControlHasTheKindItsRoleNeeds) {
  ASSERT_GT(Load(3), 0);
  // The lookup matches name and class together, so a control of the wrong kind comes back null
  // just like a missing one.
  for (const char* n : {"MAIN_UPGRADE", "MAIN_CLEANUP", "MAIN_EXIT", "MAIN_ABOUT", "MAIN_HELP"})
    EXPECT_TRUE(Child<QPushButton>("MainPanel", n)) << n;
  EXPECT_TRUE(Child<QProgressBar>("MainPanel", "MAIN_PROGRESS"));
  EXPECT_TRUE(Child<QPlainTextEdit>("MainPanel", "MAIN_STATUS"));
  for (const char* n : {"MAIN_LANG_FR", "MAIN_LANG_EN", "MAIN_LANG_DE"}) EXPECT_TRUE(Child<QRadioButton>("MainPanel", n)) << n;
  for (const char* n : {"MAIN_LANG_FR_ALT", "MAIN_LANG_EN_ALT", "MAIN_LANG_DE_ALT"})
    EXPECT_TRUE(Child<QAbstractButton>("MainPanel", n)) << n;
  // A light is a plain QLabel by class; only its velmarKind property tells it from the text
  // labels.
  for (const char* n : {"MAIN_DATA_ERASE", "MAIN_DATA_WRITE", "MAIN_APPLI_ERASE", "MAIN_APPLI_WRITE", "MAIN_MEASURE_ERASE",
                        "MAIN_MEASURE_WRITE", "MAIN_BOOT_LED"})
    EXPECT_EQ(Child<QLabel>("MainPanel", n)->property("velmarKind").toString(), "light") << n;
  for (const char* n : {"MAIN_MEASURE_TITLE", "MAIN_APPLI_TITLE", "MAIN_DATA_TITLE", "MAIN_MESSAGE", "MAIN_PORT", "MAIN_ELAPSED"})
    EXPECT_TRUE(Child<QLabel>("MainPanel", n)) << n;
  for (const char* n : {"MAIN_DATA_GROUP", "MAIN_APPLI_GROUP", "MAIN_MEASURE_GROUP"}) EXPECT_TRUE(Child<QWidget>("MainPanel", n)) << n;
  EXPECT_GT(ui->GetTimerInterval(loaded[0], MAIN_TIMER), 0.0);
  ASSERT_GT(Load(2), 0);
  ASSERT_GT(Load(1), 0);
  EXPECT_TRUE(Child<QLabel>("Popup2", "POPUP_TEXT"));
  EXPECT_TRUE(Child<QPushButton>("Popup2", "POPUP_NEXT"));
  EXPECT_TRUE(Child<QWidget>("Popup1", "POPUP_OPTION"));
}

// The station's overview: a row per lane, its progress column a bar, the row the
// technician picks read back by the station.
TEST_F(QtPanel, StationTableShowsCellsBarsAndTheSelectedRow) {
  const int h = Load(kResStationPanel);
  ASSERT_GT(h, 0);
  auto* table = Child<QTableWidget>("StationPanel", "STATION_LANES");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->columnCount(), 11);
  EXPECT_EQ(table->horizontalHeaderItem(5)->text(), "Progress");
  for (const char* n : {"STATION_UPGRADE_ALL", "STATION_UPGRADE", "STATION_CLEANUP", "STATION_SHOW_STATUS",
                        "STATION_RESCAN", "STATION_EXIT"})
    EXPECT_TRUE(Child<QPushButton>("StationPanel", n)) << n;
  EXPECT_TRUE(Child<QPlainTextEdit>("StationPanel", "STATION_STATUS"));
  // No row is selected yet, which reads as -1 rather than as row 0.
  EXPECT_EQ(ui->GetTableRow(h, STATION_LANES), -1);

  // The middle dot goes in as the single byte B7 and is expected back as U+00B7, so the window has
  // to decode a one-byte character set. Read as UTF-8, a lone B7 would be invalid.
  ui->SetTableCell(h, STATION_LANES, 0, 1, "/dev/ttyUSB0 \xB7 USB 1-1.1");
  // Row 2 is written while row 1 was never touched; the table has to grow to rows 0 to 2, hence
  // the row count of 3.
  ui->SetTableCell(h, STATION_LANES, 2, 3, "running");
  ui->SetTableCell(h, STATION_LANES, 2, 5, "42");
  // Writing the cell again has to move the existing value from 42 to 57.
  ui->SetTableCell(h, STATION_LANES, 2, 5, "57");
  // Columns run from 0 to 10, so this write has no cell to land in and must be ignored.
  ui->SetTableCell(h, STATION_LANES, 0, 11, "beyond the last column");
  EXPECT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->item(0, 1)->text(), QString::fromUtf8("/dev/ttyUSB0 · USB 1-1.1"));
  EXPECT_EQ(table->item(2, 3)->text(), "running");
  auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(2, 5));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->value(), 57);
  EXPECT_FALSE(table->item(2, 5)) << "the progress column holds a bar, not a text";

  table->selectRow(2);
  EXPECT_EQ(ui->GetTableRow(h, STATION_LANES), 2);
  table->clearSelection();
  EXPECT_EQ(ui->GetTableRow(h, STATION_LANES), -1);
  EXPECT_GT(ui->GetTimerInterval(h, STATION_TIMER), 0.0);
}

TEST_F(QtPanel, MainWindowOpensInsideTheScreenWithItsButtonsOnIt) {
  int p = Load(kResMainPanel);
  ui->DisplayPanel(p);
  QWidget* root = Root("MainPanel");
  ASSERT_NE(root, nullptr);
  // Forces the layout to be computed now, since no event loop runs to do it before the geometry is
  // read.
  root->layout()->activate();
  QRect avail = root->screen()->availableGeometry();
  ASSERT_LT(avail.height(), 640 + 40);  // the offscreen screen is lower than the panel
  EXPECT_TRUE(avail.contains(root->geometry())) << root->geometry().height() << " in " << avail.height();
  for (const char* name : {"MAIN_UPGRADE", "MAIN_EXIT"}) {
    QWidget* b = Child<QWidget>("MainPanel", name);
    ASSERT_NE(b, nullptr) << name;
    // mapTo turns the button's corner into window coordinates, since it may sit inside nested
    // containers; the whole rectangle has to fit, not just the corner.
    EXPECT_TRUE(root->rect().contains(QRect(b->mapTo(root, QPoint(0, 0)), b->size()))) << name;
  }
}

TEST_F(QtPanel, LightsFollowTheirValueAndTheMessageClears) {
  int p = Load(3);
  ui->SetLabel(p, MAIN_DATA_ERASE, "Erasing ...");
  // Taken after the label is set, so a later difference can come only from the value.
  QString off = LightText("MAIN_DATA_ERASE");
  ui->SetCtrlVal(p, MAIN_DATA_ERASE, 1.0);
  EXPECT_NE(LightText("MAIN_DATA_ERASE"), off);
  EXPECT_EQ(ui->GetCtrlVal(p, MAIN_DATA_ERASE), 1.0);
  ui->SetCtrlVal(p, MAIN_MESSAGE, "x");
  ui->DefaultCtrl(p, MAIN_MESSAGE);
  EXPECT_EQ(Child<QLabel>("MainPanel", "MAIN_MESSAGE")->text(), "");
}

TEST_F(QtPanel, WorkerPopupAnswersItsThreadWhileTheTimerTicks) {
  int p = Load(3);
  WorkerAsks asks(*ui, p);
  std::atomic<int>& ticks = asks.ticks;
  QTimer press;
  // Stays -1 if the box was never answered, which fails the last check.
  int seenTicks = -1;
  // Looks for the modal box every 10 ms but holds back the click until three ticks have passed. A
  // popup that blocked the GUI thread would never get its answer.
  QObject::connect(&press, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || ticks < 3) return;
    seenTicks = ticks;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Non") b->click();
  });
  press.start(10);
  // Polled without waiting, with events handled in between: blocking on the future would stop the
  // very thread that has to show the box and press its button.
  std::future<int>& f = asks.result;
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  asks.Join();
  EXPECT_EQ(f.get(), 2);
  EXPECT_GE(seenTicks, 3);  // the GUI thread's timer ran while the worker waited
}

TEST_F(QtPanel, WorkerWaitsForNextOnItsOwnPopup) {
  Load(3);
  int popup = Load(1);
  WorkerWaitsForNext waits(*ui, popup);
  // Fires from the event loop below, so the click happens on the GUI thread while the worker waits
  // on its own.
  QTimer::singleShot(50, [&] { Child<QPushButton>("Popup1", "POPUP_NEXT")->click(); });
  auto& f = waits.result;
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  waits.Join();
  EXPECT_EQ(f.get(), std::make_pair(popup, static_cast<int>(POPUP_NEXT)));
}

TEST_F(QtPanel, QuitEndsTheEventLoopThoughThePanelsRefuseTheirCloseBox) {
  int p = Load(3);
  ui->DisplayPanel(p);
  int closes = 0;
  ui->InstallPanelCallback(p, [&](int, int e) {
    closes += e == EVENT_CLOSE;
    return 0;
  });
  // Both timers are set before RunUserInterface, which does not return until the quit. The close
  // comes at 20 ms, well ahead of the quit at 60 ms.
  QTimer::singleShot(20, [&] { Root("MainPanel")->close(); });  // the close box: refused, reported
  QTimer::singleShot(60, [&] { ui->QuitUserInterface(); });
  ui->RunUserInterface();
  // Exactly one also shows that quitting sent no second close event to the panel.
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(Root("MainPanel")->isVisible());
}

// The included tests take their fixture's name from this macro, so it has to be defined before the
// include.
#define VELMAR_WINDOW QtPanel
#include "window_behaviour.inc"
#undef VELMAR_WINDOW

}  // namespace
}  // namespace velmar::test
