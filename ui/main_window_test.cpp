/*
 * Drives a real MainWindow with a hand-moved start-up model and checks what the window shows and
 * how often it calls back. A test shows the window, calls fail() or publish() on the model, then
 * finds labels and buttons by object name and reads the model's counters. Notifications run
 * synchronously, so the expectations follow without spinning the event loop. Each model is
 * declared before its window and so outlives it.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ui/startup_view.h"
#include "ui/testing/qt_test_application.h"
#include "ui/testing/recording_document_opening.h"

namespace korvello {
namespace {

// Qt needs an application object before the first widget, so each test calls this first.
QApplication& application() { return qtTestApplication(); }

// A start-up the test moves by hand.
class FakeStartupViewModel final : public StartupViewModel {
public:
  bool failed() const override { return failed_; }
  bool writerFailure() const override { return writerFailure_; }
  bool hasPublishedRoot() const override { return published_; }
  // Only counts the call: the state stays as it is until the test calls fail() or publish().
  void prepare() override { ++preparations; }
  void contentAppeared() override { ++contentAppearances; }
  ObserverRegistration addObserver(Observer observer) override { return observers_.add(std::move(observer)); }

  // The holder is reported only during a writer failure, even if the test has set one.
  std::optional<WriterHolder> writerHolder() const override { return writerFailure_ ? holder : std::nullopt; }

  void fail(bool writer) {
    // The flags change before the notification, because observers read them back from inside the
    // callback.
    failed_ = true;
    writerFailure_ = writer;
    notify(Change::state);
  }
  void publish() {
    failed_ = false;
    published_ = true;
    notify(Change::root);
  }
  std::size_t observerCount() const { return observers_.size(); }

  int preparations = 0;
  int contentAppearances = 0;
  std::optional<WriterHolder> holder;

private:
  void notify(Change change) { observers_.notify(change); }
  bool failed_ = false;
  bool writerFailure_ = false;
  bool published_ = false;
  ObserverList<Change> observers_;
};

// Searches the whole widget tree under the window; a missing label gives an empty string, which
// fails the comparison instead of crashing.
std::string failureText(QWidget& window) {
  auto* text = window.findChild<QLabel*>("startup.failure.text");
  return text ? text->text().toStdString() : std::string();
}

TEST(MainWindowTest, RendersTheModelsFailureRetriesAndShowsTheContentOnce) {
  application();
  FakeStartupViewModel model;
  const AppStrings english(AppLanguage::en);
  {
    MainWindow window(model, /*showsStartup=*/true, english, {});
    window.show();
    EXPECT_EQ(model.preparations, 1) << "showing the start-up view prepares";
    ASSERT_NE(window.startupView(), nullptr);

    // No holder is set yet, so the text is the bare writer message.
    model.fail(/*writer=*/true);
    EXPECT_EQ(failureText(window), english.text(StringKey::startupWriterFailure));
    // A copy that holds the library without answering: what it is and how to end it.
    model.holder = StartupViewModel::WriterHolder{4242, "/usr/bin/korvello"};
    // Setting the holder notifies nobody; failing again makes the view read it.
    model.fail(/*writer=*/true);
    EXPECT_EQ(failureText(window), english.text(StringKey::startupWriterFailure) + "\n" +
                                       english.formatted(StringKey::startupWriterHolderFormat,
                                                         {std::int64_t{4242}, std::string("/usr/bin/korvello")}));
    // Literal text checks that the process number and path really reach the English wording, which
    // comparing with the same string table can't prove.
    EXPECT_NE(failureText(window).find("process 4242 (/usr/bin/korvello)"), std::string::npos);
    EXPECT_NE(failureText(window).find("kill 4242"), std::string::npos);
    // The holder is still set, but writerHolder() now returns nothing, so only the general message
    // remains.
    model.fail(/*writer=*/false);
    EXPECT_EQ(failureText(window), english.text(StringKey::startupFailure));
    window.findChild<QPushButton*>("startup.retry")->click();
    // One preparation from showing the window plus one from the retry click.
    EXPECT_EQ(model.preparations, 2);

    model.publish();
    ASSERT_NE(window.content(), nullptr);
    EXPECT_EQ(window.startupView(), nullptr);
    // The second publish reaches update() again, which returns early because content_ exists, so
    // the count of appearances stays at 1.
    model.publish();
    EXPECT_EQ(model.contentAppearances, 1);
  }
  // The replaced start-up view still belonged to the window's stack, so it went with the window
  // even though no event loop ran its deferred deletion.
  EXPECT_EQ(model.observerCount(), 0u) << "the window and its view stopped observing";
}

TEST(MainWindowTest, TheRecoveryButtonOpensTheInstructionsElseShowsWhereTheyAre) {
  application();
  const AppStrings english(AppLanguage::en);
  struct Case {
    const char* name;
    std::string path;
    bool opens;
    // Counts attempts, not successes: with no opener the path is still tried once, and then the
    // location is shown.
    int expectedOpens;
    bool showsLocation;
  };
  const Case cases[] = {
      {"an opener", "/opt/korvello/share/korvello/resources/UpdateRecovery.md", true, 1, false},
      {"no opener", "/opt/korvello/share/korvello/resources/UpdateRecovery.md", false, 1, true},
      {"installed without instructions", "", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStartupViewModel model;
    auto opening = std::make_shared<testing::RecordingDocumentOpening>(c.opens);
    // Refers to the recorder's own list, so paths recorded after the click are visible here.
    const std::vector<std::string>& opened = opening->opened;
    RecoveryDocument recovery{c.path, opening};
    MainWindow window(model, /*showsStartup=*/true, english, recovery);
    window.show();
    model.fail(/*writer=*/false);
    auto* location = window.findChild<QLabel*>("startup.recovery.location");
    ASSERT_NE(location, nullptr);
    window.findChild<QPushButton*>("startup.recovery")->click();
    // Must stop the test on a mismatch, since opened[0] is read next.
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(c.expectedOpens));
    if (c.expectedOpens) {
      EXPECT_EQ(opened[0], c.path);
    }
    // isVisible() also needs every ancestor to be visible, which is why the window is shown first.
    EXPECT_EQ(location->isVisible(), c.showsLocation);
    if (c.showsLocation) {
      EXPECT_EQ(location->text().toStdString(),
                english.text(StringKey::startupRecoveryLocation) + "\n" + c.path);
    }
  }
}

TEST(MainWindowTest, WithoutStartupItShowsNothingAndNeverPrepares) {
  application();
  FakeStartupViewModel model;
  // The temporary strings may go after this line, because the window keeps its own copy.
  MainWindow window(model, /*showsStartup=*/false, AppStrings(AppLanguage::en), {});
  window.show();
  EXPECT_EQ(window.startupView(), nullptr);
  // The empty page is held apart from the content, so content() stays null although the stack has
  // a current page.
  EXPECT_EQ(window.content(), nullptr);
  EXPECT_EQ(model.preparations, 0);
}

}  // namespace
}  // namespace korvello
