// The library sidebar over a library of 10,000 records in 200 folders
// (offscreen): building the sidebar from the store, one record saved by
// another context reaching its row through the store's change feed, and a
// full repaint of a scrolled page of the list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include "core/concurrency/main_actor.h"
#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/record_schema.h"
#include "ui/app_palette.h"
#include "presentation/library_queries.h"
#include "ui/library_sidebar.h"
#include "presentation/library_sidebar_model.h"
#include "presentation/testing/fake_library_sidebar.h"
#include "presentation/testing/fake_record_row_services.h"

namespace korvello {
namespace {

constexpr int kRecords = 10000;
constexpr int kFolders = 200;

QApplication& application() {
  static int argc = 1;
  static char name[] = "korvello_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Twenty top-level folders with nine subfolders each, every folder open;
// every record is filed, fifty to a folder.
struct Library {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("library-sidebar-bench");
  std::string path = joinPath(scratch.path(), kRecordsStoreFileName);

  Library() {
    auto container = store::ModelContainer::open(recordsSchema(), path);
    auto& context = container->mainContext();
    std::vector<std::shared_ptr<RecordFolder>> folders;
    for (int i = 0; i < kFolders; ++i) {
      std::optional<Uuid> parent;
      if (i % 10 != 0) parent = folders[static_cast<std::size_t>(i - i % 10)]->id();
      auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
          .id = Uuid::random(), .name = "Folder " + std::to_string(i), .parentID = parent, .sortIndex = i % 10,
          .isExpanded = true});
      context.insert(folder);
      folders.push_back(folder);
    }
    for (int i = 0; i < kRecords; ++i) {
      context.insert(std::make_shared<Record>(Record::InitialValues{
          .id = Uuid::random(),
          .title = "Meeting " + std::to_string(i),
          .date = dateFromSecondsSince1970(1700000000.0 + (i * 7919 % kRecords) * 3600.0),
          .duration = 1800,
          .hasSummary = i % 3 == 0,
          .recordLanguage = RecordLanguage::locale(AppLanguage::en),
          .transcriptFormat = TranscriptFormat::frequentTimecodes,
          .transcriptionMode = RecordTranscriptionMode::realtimeLocal,
          .audioOrigin = RecordAudioOrigin::captured,
          .audioPreparationStatus = AudioPreparationStatus::ready,
          .postRecordingStatus = PostRecordingStatus::completed,
          .folder = folders[static_cast<std::size_t>(i % kFolders)]}));
    }
    context.save();
  }
};

Library& library() {
  static Library shared;
  return shared;
}

// The window's side: queries over the store, the sidebar's model and widget.
struct Sidebar {
  Sidebar() : container(store::ModelContainer::open(recordsSchema(), library().path)) {
    application();
    queries = std::make_unique<LibraryQueries>(container->mainContext());
    // A window that offers nothing: the list alone is measured.
    window.newRecordingOffered = window.importOffered = false;
    folders.offered = false;
    deletion.offered = false;
    model = std::make_unique<LibrarySidebarModel>(LibrarySidebarServices{.window = window,
                                                                         .expansion = folders,
                                                                         .folders = folders,
                                                                         .deletion = deletion,
                                                                         .rowServices = {renaming, titleDrafts},
                                                                         .fileSystem = *DurableFileSystem::production()});
    widget = std::make_unique<LibrarySidebar>(*model, palette);
    widget->resize(280, 900);
    widget->show();
    QApplication::processEvents();
    observer = queries->addObserver([this](bool listsChanged) {
      if (listsChanged) {
        load();
      } else {
        widget->valuesChanged();
      }
    });
    load();
  }
  ~Sidebar() { observer.reset(); }
  void load() {
    LibrarySidebarModel::Inputs inputs;
    inputs.records = queries->records();
    inputs.folders = queries->folders();
    model->update(std::move(inputs), AppStrings(AppLanguage::en));
    widget->reload();
  }

  TestMainLoop loop;
  // No script: rows are not renamed and drafts go nowhere.
  testing::ScriptedRowRenaming renaming;
  testing::ScriptedTitleDrafts titleDrafts;
  testing::FakeSidebarWindow window;
  testing::FakeSidebarFolders folders;
  testing::FakeSidebarRecordDeletion deletion;
  std::unique_ptr<store::ModelContainer> container;
  AppPalette palette{AppAppearance::light};
  std::unique_ptr<LibraryQueries> queries;
  std::unique_ptr<LibrarySidebarModel> model;
  std::unique_ptr<LibrarySidebar> widget;
  ObserverRegistration observer;
};

// Reading both queries and rebuilding the list from them, as a save of the
// library makes the window do.
void BM_BuildSidebarFromStore(benchmark::State& state) {
  Sidebar sidebar;
  for (auto _ : state) {
    sidebar.queries->reload();
    benchmark::DoNotOptimize(sidebar.widget->items()->rowCount());
  }
  if (sidebar.widget->items()->items().size() != kRecords + kFolders + 1) state.SkipWithError("wrong row count");
}
BENCHMARK(BM_BuildSidebarFromStore)->Unit(benchmark::kMillisecond);

// A second context renames one record and saves (not timed); timed is the
// notice on the main actor up to the row showing the new title.
// (A save that adds a record or changes a date reads the lists again and
// rebuilds the list: the cost of BM_BuildSidebarFromStore.)
void BM_SavedRecordReachesItsRow(benchmark::State& state) {
  Sidebar sidebar;
  store::ModelContext writer(*sidebar.container);
  auto records = writer.fetch<Record>();
  auto record = records[records.size() / 2];
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string title = "Renamed " + std::to_string(++round);
    record->setTitle(title);
    writer.save();
    state.ResumeTiming();
    sidebar.loop.runUntilIdle();
    QModelIndex index = sidebar.widget->items()->recordIndex(record->id());
    if (sidebar.widget->items()->data(index, Qt::DisplayRole).toString().toStdString() != title) {
      state.SkipWithError("the row did not follow");
      break;
    }
  }
}
BENCHMARK(BM_SavedRecordReachesItsRow)->Unit(benchmark::kMillisecond);

// Painting the visible page of the list, scrolled into the middle.
void BM_RepaintScrolledPage(benchmark::State& state) {
  Sidebar sidebar;
  QScrollBar* bar = sidebar.widget->list()->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QApplication::processEvents();
  for (auto _ : state) sidebar.widget->list()->viewport()->repaint();
}
BENCHMARK(BM_RepaintScrolledPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvello
