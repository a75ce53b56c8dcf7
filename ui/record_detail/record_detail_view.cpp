/*
 * Builds the page of one record and keeps it in step with a shared model: a title row, a toolbar
 * with tabs, notices, and a stack of pages of which one shows. The constructor creates the widgets
 * once; later render() repaints them from the model, set off by the model's observer, by tracked
 * state or by a finished command. Edits go the other way, from editor signals into the model, and
 * a flag mutes those signals while a render writes. Longer work runs as tasks on the main actor,
 * which check that the view still exists before touching it.
 */
#include "ui/record_detail/record_detail_view.h"

#include <QApplication>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QTextEdit>
#include <QToolButton>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "platform/store/observation.h"
#include "presentation/record_detail/live_transcript_text.h"
#include "presentation/record_detail/record_service_information.h"
#include "presentation/record_detail/transcript_display_builder.h"
#include "records/files/record_directory_opener.h"
#include "records/progressive_transcript_source.h"
#include "records/record.h"
#include "transcription/postrecording/post_recording_failure_reason.h"
#include "ui/app_pasteboard.h"
#include "ui/icons.h"
#include "ui/main_window_titlebar.h"
#include "ui/menu_button_accessibility.h"
#include "ui/qt_text.h"
#include "ui/record_detail/duration_metadata_chip.h"
#include "ui/record_detail/post_recording_processing_view.h"
#include "ui/record_detail/post_recording_transcript_view.h"
#include "ui/record_power_saving_content.h"
#include "ui/record_title_editor.h"

namespace korvello {

namespace {

// The enum's numeric value is the slot in tabs_, materialMenus_ and editors_, so the values must
// stay within the bounds of those arrays. The order in which tabs appear on screen is separate and
// is set in the constructor's loop.
int indexOf(RecordTab tab) { return static_cast<int>(tab); }

StringKey tabTitleKey(RecordTab tab) {
  switch (tab) {
    case RecordTab::notes: return StringKey::notesTab;
    case RecordTab::transcript: return StringKey::transcriptionTab;
    case RecordTab::summary: return StringKey::summaryTab;
  }
  // Reached for a value outside the enumerators alone. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point here when a tab is added.
  return StringKey::notesTab;
}

std::string_view tabSymbol(RecordTab tab) {
  switch (tab) {
    case RecordTab::notes: return "text.alignleft";
    case RecordTab::transcript: return "waveform";
    case RecordTab::summary: return "sparkles";
  }
  return "text.alignleft";
}

StringKey copyMaterialKey(RecordTab tab) {
  switch (tab) {
    case RecordTab::notes: return StringKey::copyNotes;
    case RecordTab::transcript: return StringKey::copyTranscript;
    case RecordTab::summary: return StringKey::copySummary;
  }
  return StringKey::copyNotes;
}


}  // namespace

// Creates the whole widget tree, then registers the observer, renders once and tells the model
// that the view appears. Both commands_.library and commands_.recording are dereferenced while the
// children are built, so the caller has to supply them.
RecordDetailView::RecordDetailView(std::shared_ptr<RecordDetailModel> model, QWidget* parent, AppPalette palette,
                                   RecordDetailCommands commands)
    : QWidget(parent), commands_(std::move(commands)), palette_(std::move(palette)), model_(std::move(model)) {
  const std::string id = model_->recordID().uuidString();
  setObjectName(qtText("record-detail-" + id));
  setAccessibleName(qtText(model_->record()->title()));
  const AppStrings& strings = model_->strings();
  installMenuButtonAccessibility();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);

  titleSaveError_ = new QWidget(this);
  titleSaveError_->setObjectName("record-save-error");
  auto* errorRow = new QHBoxLayout(titleSaveError_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  titleSaveErrorText_ = new QLabel(titleSaveError_);
  titleSaveErrorText_->setWordWrap(true);
  auto* titleRetry = new QPushButton(qtText(strings.text(StringKey::modelInstallationRetry)), titleSaveError_);
  titleRetry->setObjectName("record-save-error-retry");
  errorRow->addWidget(titleSaveErrorText_, 1);
  errorRow->addWidget(titleRetry);
  // Retrying is the same commit that the title editor makes when an edit ends, so there is one
  // path for saving a title.
  QObject::connect(titleRetry, &QPushButton::clicked, this, [this] { model_->commitTitleDraft(); });
  column->addWidget(titleSaveError_);

  // The title bar's items: the title editor, then the record's actions. The
  // row keeps its order in right-to-left languages; the title's text takes
  // the language's direction.
  const Qt::LayoutDirection direction = korvello::isRightToLeft(strings.language()) ? Qt::RightToLeft : Qt::LeftToRight;
  titleBar_ = new QWidget(this);
  titleBar_->setObjectName("record-titlebar-items");
  titleBar_->setLayoutDirection(Qt::LeftToRight);
  auto* titleRow = new QHBoxLayout(titleBar_);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(8);
  title_ = new RecordTitleEditor(titleBar_);
  title_->setLayoutDirection(direction);
  title_->setTitlePlaceholder(qtText(strings, StringKey::recordTitlePlaceholder));
  // The editor reports three moments: each text change updates the model's draft, a commit saves
  // that draft, and a cancel hands the model the text it had before so that the draft can go back.
  title_->onTextChange = [this](const std::string& text) { model_->titleDraftDidChange(text); };
  title_->onCommit = [this] { model_->commitTitleDraft(); };
  title_->onCancel = [this](const std::string& before) { model_->cancelTitleEditing(before); };
  titleRow->addWidget(title_);
  titleRow->addSpacing(24);
  titleRow->addStretch(1);
  actionsMenu_ = new RecordDetailActionsMenu(*this, *commands_.library, titleBar_);
  titleRow->addWidget(actionsMenu_);
  infoButton_ = new QToolButton(titleBar_);
  infoButton_->setObjectName("record-titlebar-info");
  infoButton_->setAutoRaise(true);
  infoButton_->setFixedSize(32, 32);
  infoButton_->setIconSize(QSize(16, 16));
  infoButton_->setIcon(symbolIcon("info.circle", palette_.primaryText()));
  infoButton_->setToolTip(qtText(strings, StringKey::recordServiceInformation));
  infoButton_->setAccessibleName(infoButton_->toolTip());
  new MainWindowTitlebarControlMarker(infoButton_, MainWindowTitlebarControlShape::rectangle);
  QObject::connect(infoButton_, &QToolButton::clicked, this, [this] { toggleServiceInformation(); });
  titleRow->addWidget(infoButton_);
  column->addWidget(titleBar_);

  // The toolbar: the tab strip, the record's controls (the duration, the
  // recording controls or the job's status), a gap, the header actions.
  auto* toolbar = new QWidget(this);
  toolbar->setObjectName("record-detail-toolbar");
  toolbar->setLayoutDirection(Qt::LeftToRight);
  auto* toolbarRow = new QHBoxLayout(toolbar);
  toolbarRow->setContentsMargins(0, 0, 0, 0);
  toolbarRow->setSpacing(8);
  tabStrip_ = new QWidget(toolbar);
  tabStrip_->setObjectName("record-tab-strip");
  tabStrip_->setLayoutDirection(direction);
  auto* stripRow = new QHBoxLayout(tabStrip_);
  stripRow->setContentsMargins(2, 2, 2, 0);
  stripRow->setSpacing(2);
  // This is the order on screen: summary, notes, transcript. The buttons are still stored by
  // indexOf(tab), so reordering this list moves the buttons without changing which array slot
  // belongs to which tab.
  for (RecordTab tab : {RecordTab::summary, RecordTab::notes, RecordTab::transcript}) {
    auto* button = new QPushButton(tabStrip_);
    button->setObjectName(qtText("record-tab-" + std::string(rawValue(tab))));
    button->setCheckable(true);
    button->setFlat(true);
    button->setIcon(symbolIcon(tabSymbol(tab), palette_.primaryText()));
    button->setToolTip(qtText(strings, tabTitleKey(tab)));
    button->setAccessibleName(button->toolTip());
    // Toggled, not only clicked: assistive technology checks a tab without a click.
    QObject::connect(button, &QPushButton::toggled, this, [this, tab](bool checked) {
      // renderTracked() calls setChecked(), which emits this signal too; without the rendering_
      // test a render would select tabs and start another render inside itself. Unchecking is
      // ignored, because selecting another tab is what leaves this one.
      if (rendering_ || !checked) return;
      model_->selectTab(tab);
      render();
    });
    // A click on the tab that is already selected unchecks the button, and the toggled handler
    // ignores that. This handler then renders, and the render checks the button again. On a click
    // that selects a new tab both handlers run, and the second selects the same tab once more.
    QObject::connect(button, &QPushButton::clicked, this, [this, tab] {
      model_->selectTab(tab);
      render();
    });
    stripRow->addWidget(button);
    tabs_[indexOf(tab)] = button;

    auto* menuButton = new QToolButton(tabStrip_);
    menuButton->setObjectName(qtText("record-material-menu-" + std::string(rawValue(tab))));
    menuButton->setAutoRaise(true);
    menuButton->setFixedSize(32, 32);
    menuButton->setIcon(symbolIcon("chevron.down", palette_.primaryText()));
    menuButton->setIconSize(QSize(10, 10));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // The button already has a chevron as its icon, so the arrow that Qt adds to a button with a
    // menu is hidden.
    menuButton->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
    // Named by what it does, not after its tab, whose button is beside it;
    // the summary's menu does more than copy.
    menuButton->setToolTip(qtText(strings, tab == RecordTab::summary ? tabTitleKey(tab) : copyMaterialKey(tab)));
    menuButton->setAccessibleName(menuButton->toolTip());
    // Entries of the menu itself, not widgets inside it: assistive
    // technology lists a menu's entries and never the widgets of one.
    auto* menu = new QMenu(menuButton);
    menu->setObjectName(qtText("record-material-entries-" + std::string(rawValue(tab))));
    QAction* copy =
        menu->addAction(symbolIcon("doc.on.doc", palette_.primaryText()), qtText(strings, copyMaterialKey(tab)));
    copy->setObjectName(qtText("record-material-copy-" + std::string(rawValue(tab))));
    QObject::connect(copy, &QAction::triggered, this, [this, tab] { copyMaterialToPasteboard(tab); });
    if (tab == RecordTab::summary) {
      // The entry starts without a title. Its text, icon, enabled state and tooltip depend on
      // whether a summary is being generated, and renderTracked() sets them.
      summaryAction_ = menu->addAction(QString());
      // QMenu does not show the tooltips of its actions unless told to, and the tooltip here
      // carries the reason why a summary is unavailable.
      menu->setToolTipsVisible(true);
      describeMenuEntryByToolTip(*summaryAction_);
      summaryAction_->setObjectName("record-summary-action");
      QObject::connect(summaryAction_, &QAction::triggered, this, [this] { model_->performSummaryMenuAction(); });
    }
    menuButton->setMenu(menu);
    stripRow->addWidget(menuButton);
    materialMenus_[indexOf(tab)] = menuButton;
  }
  toolbarRow->addWidget(tabStrip_);
  // The duration: live while recording, the stored one afterwards.
  duration_ = new DurationMetadataChip([weak = std::weak_ptr<RecordDetailModel>(model_)] {
    auto model = weak.lock();
    return RecordDetailDurationSample{model ? model->currentDuration() : 0};
  }, toolbar);
  duration_->setLayoutDirection(direction);
  toolbarRow->addWidget(duration_);
  recordingControls_ = new RecordingControlsView(palette_, *commands_.recording, toolbar);
  recordingControls_->setLayoutDirection(direction);
  toolbarRow->addWidget(recordingControls_);
  statusControls_ = new RecordingStatusControlsView(*this, toolbar);
  statusControls_->setLayoutDirection(direction);
  toolbarRow->addWidget(statusControls_);
  toolbarRow->addStretch(1);
  headerActions_ = new QWidget(toolbar);
  headerActions_->setObjectName("record-header-actions");
  auto* headerRow = new QHBoxLayout(headerActions_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(4);
  // Captures the constructor's locals by reference, headerRow and strings among them, so the
  // helper must not be stored or called after the constructor returns.
  auto headerButton = [&](const char* name, const char* symbol, StringKey key) {
    auto* button = new QToolButton(headerActions_);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(32, 32);
    button->setIcon(symbolIcon(symbol, palette_.primaryText()));
    button->setToolTip(qtText(strings, key));
    button->setAccessibleName(button->toolTip());
    headerRow->addWidget(button);
    return button;
  };
  copyMaterials_ = headerButton("record-header-copy-materials", "doc.on.doc", StringKey::copyRecordMaterialsHeader);
  showInFileManager_ = headerButton("record-header-file-manager", "folder", StringKey::openInFileManager);
  QObject::connect(copyMaterials_, &QToolButton::clicked, this, [this] { copyRecordMaterials(); });
  QObject::connect(showInFileManager_, &QToolButton::clicked, this, [this] { openRecordDirectory(); });
  toolbarRow->addWidget(headerActions_);
  column->addWidget(toolbar);

  // The material card: the power-saving notice around the notices, the
  // error rows and the tab's content.
  auto* card = new QWidget(this);
  card->setObjectName("record-material-card");
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(12, 12, 12, 12);
  cardColumn->setSpacing(8);
  directoryOpenFailure_ = new QLabel(qtText(strings, StringKey::recordDirectoryOpenFailure), card);
  directoryOpenFailure_->setObjectName("record-directory-open-failure");
  directoryOpenFailure_->setWordWrap(true);
  directoryOpenFailure_->setStyleSheet(QString("color: %1").arg(palette_.error().name()));
  directoryOpenFailure_->setVisible(false);
  cardColumn->addWidget(directoryOpenFailure_);
  notices_ = new RecordDetailNoticesView(palette_, *commands_.recording, *this, card);
  cardColumn->addWidget(notices_);
  // The stack holds the pages that can fill the card. renderTracked() chooses among them through
  // showTab, and falls back to closedCard_ when no tab is visible. The error rows and the summary
  // failure card sit outside the stack, so they can show together with a page.
  card_ = new QStackedWidget(card);
  closedCard_ = new QWidget(card_);
  closedCard_->setObjectName("record-material-loading");
  auto* closedColumn = new QVBoxLayout(closedCard_);
  loadingError_ = new QLabel(closedCard_);
  loadingError_->setObjectName("record-loading-error");
  loadingError_->setWordWrap(true);
  loadingRetry_ = new QPushButton(qtText(strings.text(StringKey::postRecordingRetry)), closedCard_);
  loadingRetry_->setObjectName("record-materials-retry");
  loadingRetry_->setAccessibleName(loadingRetry_->text());
  QObject::connect(loadingRetry_, &QPushButton::clicked, this, [this] { model_->retryLoad(); });
  auto* loadingLabel = new QLabel(qtText(strings.text(StringKey::recordMaterialsLoading)), closedCard_);
  loadingLabel->setObjectName("record-materials-loading");
  closedColumn->addWidget(loadingLabel);
  closedColumn->addWidget(loadingError_);
  closedColumn->addWidget(loadingRetry_);
  closedColumn->addStretch(1);
  card_->addWidget(closedCard_);
  for (RecordTab tab : kAllRecordTabs) {
    auto* editor = new QPlainTextEdit(card_);
    editor->setObjectName(qtText("record-" + std::string(rawValue(tab)) + "-editor"));
    editor->setAccessibleName(qtText(strings.text(tabTitleKey(tab))));
    if (tab == RecordTab::transcript) {
      QFont mono = editor->font();
      // The style hint guides Qt to some fixed-width font if no family called monospace is
      // installed.
      mono.setStyleHint(QFont::Monospace);
      mono.setFamily("monospace");
      editor->setFont(mono);
      editor->setAccessibleName(qtText(strings.text(StringKey::transcriptionTab)));
    }
    // A render writes into the editors through setPlainText(), which emits textChanged as typing
    // does. Without the rendering_ test, text that came from the model would be sent back to it as
    // an edit by the user.
    QObject::connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, tab] {
      if (rendering_) return;
      std::string text = editor->toPlainText().toStdString();
      switch (tab) {
        case RecordTab::notes: model_->setNotesText(std::move(text)); break;
        case RecordTab::transcript: model_->updateTranscriptBody(std::move(text)); break;
        case RecordTab::summary: model_->setSummaryText(std::move(text)); break;
      }
    });
    card_->addWidget(editor);
    editors_[indexOf(tab)] = editor;
  }
  unavailable_ = new QLabel(card_);
  unavailable_->setObjectName("record-material-unavailable");
  card_->addWidget(unavailable_);
  loadingPage_ = new QLabel(qtText(strings.text(StringKey::recordMaterialsLoading)), card_);
  loadingPage_->setObjectName("record-transcript-loading");
  card_->addWidget(loadingPage_);
  plainTranscript_ = new QTextEdit(card_);
  plainTranscript_->setObjectName("record-transcript-read-only");
  plainTranscript_->setReadOnly(true);
  plainTranscript_->setAccessibleName(qtText(strings.text(StringKey::transcriptionTab)));
  card_->addWidget(plainTranscript_);
  // The live page stays in the stack whatever the tab: hidden, it keeps its
  // document, selection and scroll position, and assistive technology does
  // not see it.
  livePage_ = new QWidget(card_);
  livePage_->setObjectName("record-live-transcript-page");
  auto* liveColumn = new QVBoxLayout(livePage_);
  liveColumn->setContentsMargins(0, 0, 0, 0);
  processing_ = new PostRecordingProcessingView(model_->services().live.modelResources, palette_, livePage_);
  liveTranscript_ = new PostRecordingTranscriptView(livePage_);
  liveColumn->addWidget(processing_);
  liveColumn->addWidget(liveTranscript_, 1);
  card_->addWidget(livePage_);
  // The summary while it streams in: the progress row over the read-only text.
  summaryProgressPage_ = new QWidget(card_);
  summaryProgressPage_->setObjectName("record-summary-progress");
  auto* progressColumn = new QVBoxLayout(summaryProgressPage_);
  progressColumn->setContentsMargins(0, 0, 0, 0);
  progressColumn->setSpacing(8);
  auto* progressRow = new QHBoxLayout();
  progressRow->setSpacing(8);
  auto* spinner = new QProgressBar(summaryProgressPage_);
  // A range of 0 to 0 turns the bar into a busy indicator that moves without showing a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumSize(48, 12);
  summaryProgressLabel_ = new QLabel(summaryProgressPage_);
  summaryProgressLabel_->setObjectName("record-summary-progress-text");
  QFont small = summaryProgressLabel_->font();
  small.setPointSize(12);
  summaryProgressLabel_->setFont(small);
  summaryProgressLabel_->setStyleSheet(QString("color: %1").arg(palette_.secondaryText().name()));
  progressRow->addWidget(spinner);
  progressRow->addWidget(summaryProgressLabel_, 1);
  progressColumn->addLayout(progressRow);
  summaryStreamedText_ = new QTextEdit(summaryProgressPage_);
  summaryStreamedText_->setObjectName("record-summary-streamed-text");
  summaryStreamedText_->setReadOnly(true);
  // The streamed text can be selected and copied by mouse or keyboard while the model is still
  // adding to it.
  summaryStreamedText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  summaryStreamedText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  progressColumn->addWidget(summaryStreamedText_, 1);
  card_->addWidget(summaryProgressPage_);
  // A failure without any text shows only the card.
  summaryFailureBlank_ = new QWidget(card_);
  summaryFailureBlank_->setObjectName("record-summary-failure-blank");
  card_->addWidget(summaryFailureBlank_);
  cardColumn->addWidget(card_, 1);

  summaryFailureCard_ = new QWidget(card);
  summaryFailureCard_->setObjectName("record-summary-failure");
  // Asks Qt to paint the style sheet's background on this plain QWidget. The selector names the
  // object, so the border and the tint do not spread to the labels inside.
  summaryFailureCard_->setAttribute(Qt::WA_StyledBackground);
  summaryFailureCard_->setStyleSheet(
      "#record-summary-failure { background: rgba(255, 149, 0, 0.08); border: 1px solid rgba(255, 149, 0, 0.22);"
      " border-radius: 12px; }");
  auto* failureColumn = new QVBoxLayout(summaryFailureCard_);
  failureColumn->setContentsMargins(12, 12, 12, 12);
  failureColumn->setSpacing(6);
  auto* failureTitle = new QLabel(qtText("\u26A0 " + strings.text(StringKey::summaryGenerationError)), summaryFailureCard_);
  QFont headline = failureTitle->font();
  headline.setBold(true);
  failureTitle->setFont(headline);
  failureTitle->setStyleSheet(QString("color: %1").arg(palette_.warning().name()));
  summaryFailureHint_ = new QLabel(qtText(strings.text(StringKey::feedbackUnexpectedErrorHint)), summaryFailureCard_);
  summaryFailureHint_->setObjectName("record-summary-failure-hint");
  summaryFailureHint_->setFont(small);
  summaryFailureHint_->setWordWrap(true);
  summaryFailureMessage_ = new QLabel(summaryFailureCard_);
  summaryFailureMessage_->setObjectName("record-summary-failure-message");
  summaryFailureMessage_->setWordWrap(true);
  summaryFailureMessage_->setStyleSheet(QString("color: %1").arg(palette_.secondaryText().name()));
  summaryRetry_ = new QPushButton(qtText(strings.text(StringKey::summaryRetry)), summaryFailureCard_);
  summaryRetry_->setObjectName("record-summary-retry");
  summaryRetry_->setAccessibleName(summaryRetry_->text());
  QObject::connect(summaryRetry_, &QPushButton::clicked, this, [this] { model_->retrySummaryGeneration(); });
  failureColumn->addWidget(failureTitle);
  failureColumn->addWidget(summaryFailureHint_);
  failureColumn->addWidget(summaryFailureMessage_);
  failureColumn->addWidget(summaryRetry_, 0, Qt::AlignLeft);
  // The layout holds the directory failure at 0, the notices at 1 and the stack at 2, so the
  // failure card goes in at 2 and moves the stack to 3. The fixed positions used by the inserts
  // below rely on this state.
  cardColumn->insertWidget(cardColumn->indexOf(card_), summaryFailureCard_);

  materialSaveError_ = new QWidget(card);
  materialSaveError_->setObjectName("record-save-error");
  auto* saveErrorRow = new QHBoxLayout(materialSaveError_);
  saveErrorRow->setContentsMargins(0, 0, 0, 0);
  materialSaveErrorText_ = new QLabel(materialSaveError_);
  materialSaveErrorText_->setWordWrap(true);
  materialRetry_ = new QPushButton(qtText(strings.text(StringKey::postRecordingRetry)), materialSaveError_);
  materialRetry_->setObjectName("record-material-save-retry");
  materialRetry_->setAccessibleName(materialRetry_->text());
  // One row serves two tabs, so the tab visible at the moment of the click decides which save is
  // retried. The transcript has a row and a retry of its own.
  QObject::connect(materialRetry_, &QPushButton::clicked, this, [this] {
    if (model_->visibleTab() == RecordTab::notes) model_->retryNotesSave();
    if (model_->visibleTab() == RecordTab::summary) model_->retrySummarySave();
  });
  saveErrorRow->addWidget(materialSaveErrorText_, 1);
  saveErrorRow->addWidget(materialRetry_);
  // Takes position 2 and pushes the summary failure card to 3 and the stack to 4. After the two
  // inserts that follow, the order is directory failure, notices, this row, transcript save error,
  // outside change, summary failure card, stack. A widget added earlier in the layout would shift
  // these numbers.
  cardColumn->insertWidget(2, materialSaveError_);

  transcriptSaveError_ = new QWidget(card);
  transcriptSaveError_->setObjectName("record-transcript-save-error");
  auto* transcriptErrorRow = new QHBoxLayout(transcriptSaveError_);
  transcriptErrorRow->setContentsMargins(0, 0, 0, 0);
  transcriptSaveErrorText_ = new QLabel(transcriptSaveError_);
  transcriptSaveErrorText_->setWordWrap(true);
  auto* transcriptRetry = new QPushButton(qtText(strings.text(StringKey::postRecordingRetry)), transcriptSaveError_);
  transcriptRetry->setObjectName("record-transcript-save-retry");
  transcriptRetry->setAccessibleName(transcriptRetry->text());
  QObject::connect(transcriptRetry, &QPushButton::clicked, this, [this] { model_->retryTranscriptSave(); });
  transcriptErrorRow->addWidget(transcriptSaveErrorText_, 1);
  transcriptErrorRow->addWidget(transcriptRetry);
  cardColumn->insertWidget(3, transcriptSaveError_);

  transcriptOutsideChange_ = new QLabel(card);
  transcriptOutsideChange_->setObjectName("record-transcript-outside-change");
  transcriptOutsideChange_->setWordWrap(true);
  transcriptOutsideChange_->setVisible(false);
  cardColumn->insertWidget(4, transcriptOutsideChange_);

  // Another program's save of the transcript, in place or by rename: the
  // directory tells of a rename, the file of a write in place.
  transcriptWatcher_ = new QFileSystemWatcher(this);
  // The first event starts a timer of 100 ms and later events in that time are dropped: events at
  // 0, 20 and 60 ms lead to one check at 100 ms. The timer has this view as its context, so it
  // does not fire once the view is destroyed.
  auto transcriptChanged = [this] {
    if (transcriptCheckPending_) return;
    transcriptCheckPending_ = true;
    // After the burst of events one save makes.
    QTimer::singleShot(100, this, [this] {
      // Cleared before the work, so that an event arriving from here on can schedule a new check
      // instead of being lost.
      transcriptCheckPending_ = false;
      // The watch is renewed before the model is told, because a save by rename may have dropped
      // the file from the watcher; a further save made afterwards is then noticed as well.
      watchTranscriptFile();
      model_->transcriptFileChanged();
    });
  };
  QObject::connect(transcriptWatcher_, &QFileSystemWatcher::fileChanged, this, transcriptChanged);
  QObject::connect(transcriptWatcher_, &QFileSystemWatcher::directoryChanged, this, transcriptChanged);

  // The whole card goes inside the power-saving wrapper, which takes the card's place in the outer
  // column and the height that is left over.
  powerSaving_ = new RecordPowerSavingContent(card, palette_, this);
  column->addWidget(powerSaving_, 1);

  // The render touches nearly every widget made above, so the observer and the first render have
  // to come after the construction. New widgets that renderTracked() uses must be created before
  // this point.
  observer_ = model_->addObserver([this] { render(); });
  render();
  model_->appear();
}

// The observer goes first, because it captures this view: a notification caused by disappear()
// could otherwise start a render in the middle of destruction.
RecordDetailView::~RecordDetailView() {
  observer_.reset();
  model_->disappear();
  // The window may have moved the title-bar items into its header row.
  if (titleBar_ && titleBar_->parent() != this) delete titleBar_.data();
  // The panel is a child of the window and not of this view, so Qt's deletion of children does not
  // reach it. The pointer is null when no panel exists, and deleting null does nothing.
  delete serviceInformation_.data();
}

RecordTitleEditor* RecordDetailView::titleEditor() const { return title_; }

QToolButton* RecordDetailView::materialMenuButton(RecordTab tab) const { return materialMenus_[indexOf(tab)]; }

QPlainTextEdit* RecordDetailView::editor(RecordTab tab) const { return editors_[indexOf(tab)]; }
QPushButton* RecordDetailView::tabButton(RecordTab tab) const { return tabs_[indexOf(tab)]; }

void RecordDetailView::refreshDuration() { duration_->refresh(); }

// Brings one editor in line with the model. The text is compared first, since setPlainText() would
// also clear the undo history. A disabled editor is made read-only and not greyed out, so its text
// can still be selected.
void RecordDetailView::renderEditor(QPlainTextEdit* editor, const std::string& text, bool enabled) {
  const QString shown = qtText(text);
  // Rewriting the same text would move the caret.
  if (editor->toPlainText() != shown) editor->setPlainText(shown);
  editor->setReadOnly(!enabled);
}

// Runs renderTracked() under the tracker, which remembers what was read and calls the second
// function when some of it changes. Code in this class that changes view state calls render() and
// not renderTracked(), so that the tracking is set up again.
void RecordDetailView::render() {
  // Whatever the render reads of the session, the queue and the live source
  // brings the next render; it runs on a later turn, never inside a write.
  QPointer<RecordDetailView> self(this);
  renderTracking_.track([this] { renderTracked(); },
                        [self] {
                          // Several changes in one turn lead to a single render: the first sets
                          // renderQueued_ and starts the timer, and the others return here. The
                          // view is tested because the tracker can call back after the view is
                          // gone.
                          if (!self || self->renderQueued_) return;
                          self->renderQueued_ = true;
                          // A delay of zero puts the render on a later pass of the event loop,
                          // after the code that made the change has returned.
                          QTimer::singleShot(0, self, [self] {
                            if (!self) return;
                            // Reset before the render, so that a change that happens during it can
                            // queue the next one.
                            self->renderQueued_ = false;
                            self->render();
                          });
                        });
}

QWidget* RecordDetailView::currentContent() const { return card_->currentWidget(); }

// Gathers in one value what the toolbar, the notices and the retry rule need to know about the
// recording session, the job queue and the stored record. It is built anew at each call and never
// cached, so a retry judges the state at the click and not the state last drawn.
RecordingStatusFacts RecordDetailView::statusFacts() const {
  const RecordDetailModel& model = *model_;
  const RecordDetailLiveServices& live = model.services().live;
  const Uuid& id = model.recordID();
  const Record& record = *model.record();
  RecordingStatusFacts facts;
  facts.recordingState = model.recordingState();
  // Without a recording state the input state keeps its default, as the toolbar draws input
  // controls during a recording alone.
  if (facts.recordingState) facts.inputState = live.recording.inputControlState(id);
  facts.areRecordingInputControlsDisabled = commands_.recording->areRecordingInputControlsDisabled();
  facts.hasStoppingSession = live.recording.hasStoppingSession();
  facts.audioRecordingEngine = record.audioRecordingEngineRawValue();
  facts.recoveryStatus = live.recording.systemAudioRecoveryStatus(id);
  facts.sessionIssue = live.recording.sessionIssue(id);
  facts.isFinalizationActive = live.recording.isFinalizing(id);
  const std::optional<PostRecordingProcessingActivity> activity = live.jobs.activity(id);
  facts.hasActivity = activity.has_value();
  // An activity may be present without waiting for models, so both tests are needed; the first
  // also keeps the second from reading an empty optional.
  facts.isWaitingForModels =
      activity && std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activity->value);
  facts.isFinalizing = live.jobs.isFinalizing(id);
  facts.postRecordingStatus = record.postRecordingStatus();
  facts.audioPreparationStatus = record.audioPreparationStatus();
  facts.allowsNewWork = live.newWork.allowsNewWork();
  facts.isAudioFileMissing = model.isAudioFileMissing();
  return facts;
}

// Drops the last error, then asks the queue to retry the record's job. The rule is tested again
// here, because the state may have changed since the button was drawn; a blocked retry ends with a
// render that brings the button up to date.
void RecordDetailView::retryPostRecording() {
  postRecordingActionError_.reset();
  postRecordingActionErrorHasFeedback_ = false;
  if (isPostRecordingRetryBlocked(statusFacts())) {
    render();
    return;
  }
  // The task can outlast the view, so it holds a guarded pointer and tests it after the wait. The
  // job commands are captured by reference and have to live until the task ends.
  QPointer<RecordDetailView> self(this);
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self, &jobs = model_->services().live.jobCommands, record = model_->record(),
               strings = model_->strings()]() -> Task<void> {
                const RecordJobCommands::Outcome done = co_await jobs.retryJob(record);
                // A successful outcome needs no message here, since progress is read from the
                // queue when the view renders. The error may be read in the failed case alone,
                // which is why this return comes before done.error().
                if (done || !self) co_return;
                self->postRecordingActionError_ = done.error().localizedMessage(strings);
                self->render();
              });
  // Runs without waiting for the task, so the old error disappears at once.
  render();
}

// The result is not used, so the task captures neither the view nor a guarded pointer to it; the
// record's id and the job commands are enough.
void RecordDetailView::cancelPostRecording() {
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [&jobs = model_->services().live.jobCommands, id = model_->recordID()]() -> Task<void> {
                // A refused cancel leaves the job as it is shown.
                (void)co_await jobs.cancelJob(id);
              });
}

// Started from the power-saving content when the user does not want to wait. Unlike a retry it
// makes no check of its own beforehand and leaves a refusal to the queue, whose message is then
// shown among the notices.
void RecordDetailView::transcribeNow() {
  postRecordingActionError_.reset();
  QPointer<RecordDetailView> self(this);
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self, &jobs = model_->services().live.jobCommands, record = model_->record(),
               strings = model_->strings()]() -> Task<void> {
                const RecordJobCommands::Outcome done = co_await jobs.processJobNow(record);
                if (done || !self) co_return;
                self->postRecordingActionError_ = done.error().localizedMessage(strings);
                self->render();
              });
}

bool RecordDetailView::transcriptHasText() const { return model_->hasTranscriptText(); }

// Writes the model's state into the widgets from top to bottom: title, tabs, editors, error rows,
// the page in the stack, then the live parts. rendering_ stays true throughout, which mutes the
// tab and editor signals. An early return added here would leave the flag set and the user's later
// edits ignored.
void RecordDetailView::renderTracked() {
  rendering_ = true;
  RecordDetailModel& model = *model_;
  // Comes before the model is read for drawing, so that the values below include whatever this
  // call updates.
  model.followSummaryGenerationState();
  const AppStrings& strings = model.strings();
  const bool loaded = model.draftGate().isLoaded(model.recordID());

  const auto titleFailure = model.titleSaveFailure();
  titleSaveError_->setVisible(titleFailure.has_value());
  titleSaveErrorText_->setText(qtText(titleFailure.value_or("")));
  renderTitleBar(loaded);
  duration_->refresh();

  // No visible tab means that none of the comparisons below match: no button is checked, the tab
  // buttons are disabled, no material menu shows, and the stack falls back to closedCard_.
  const std::optional<RecordTab> visible = model.visibleTab();
  for (RecordTab tab : kAllRecordTabs) {
    QPushButton* button = tabs_[indexOf(tab)];
    const bool selected = visible == tab;
    button->setChecked(selected);
    // Only the selected segment shows its title and its menu.
    button->setText(selected ? qtText(strings, tabTitleKey(tab)) : QString());
    button->setEnabled(visible.has_value() && (tab != RecordTab::summary || model.isSummaryEnabled()));
    materialMenus_[indexOf(tab)]->setVisible(selected);
    // The action belongs to the menu and the menu to the button, and findChild() searches through
    // both levels. The name must be spelled as in the constructor, because the result is used
    // without a null test.
    materialMenus_[indexOf(tab)]->findChild<QAction*>(
        qtText("record-material-copy-" + std::string(rawValue(tab))))->setEnabled(loaded);
  }
  // The header actions leave while the record is recorded or finalized.
  headerActions_->setVisible(!model.isBeingRecorded() &&
                             !model.services().live.recording.isFinalizing(model.recordID()));
  copyMaterials_->setEnabled(loaded);
  // The failure is stored with the id of its record. An empty optional equals no id, so the label
  // is hidden as long as nothing has failed.
  directoryOpenFailure_->setVisible(recordDirectoryOpenFailure_ == model.recordID());
  directoryOpenFailure_->setText(qtText(recordDirectoryOpenFailureText_));

  const bool locked = model.isMaterialEditingLocked();
  // The lock does not apply to notes, which stay editable once loaded; the summary and the
  // transcript become read-only while the model locks editing.
  renderEditor(editors_[indexOf(RecordTab::notes)], model.notesText(), loaded);
  renderEditor(editors_[indexOf(RecordTab::summary)], model.summaryText(), loaded && !locked);
  const Uuid id = model.recordID();
  // The transcript draft names the record it belongs to, and that can be another one. Until it is
  // this record's draft the editor stays empty and read-only, so that typing here cannot change
  // the text of a different record.
  const bool draftIsShown = model.transcriptDraft().recordID() == id;
  renderEditor(editors_[indexOf(RecordTab::transcript)], draftIsShown ? model.transcriptDraft().body() : "",
               loaded && !locked && draftIsShown);

  // The failed-draft row belongs to its own tab; the transcript's row shows
  // whatever record its draft belongs to.
  std::optional<std::string> saveFailure;
  // On the transcript tab, or with no tab, neither condition holds and the row stays hidden.
  if (visible == RecordTab::notes) saveFailure = model.saveFailure(RecordFailedDrafts::Field::notes);
  if (visible == RecordTab::summary) saveFailure = model.saveFailure(RecordFailedDrafts::Field::summary);
  materialSaveError_->setVisible(saveFailure.has_value());
  materialSaveErrorText_->setText(qtText(saveFailure.value_or("")));
  const std::optional<std::string> draftFailure = model.transcriptDraft().failureMessage(strings);
  transcriptSaveError_->setVisible(draftFailure.has_value());
  if (draftFailure) transcriptSaveErrorText_->setText(qtText(*draftFailure));
  const std::optional<std::string>& outsideCopy = model.transcriptOutsideCopy();
  transcriptOutsideChange_->setVisible(outsideCopy.has_value() && visible == RecordTab::transcript);
  if (outsideCopy) {
    transcriptOutsideChange_->setText(qtText(strings.formatted(StringKey::transcriptChangedOutsideFormat, {*outsideCopy})));
    transcriptOutsideChange_->setAccessibleName(transcriptOutsideChange_->text());
  }
  watchTranscriptFile();

  const auto& loadingError = model.draftGate().loadingError;
  loadingError_->setVisible(loadingError.has_value());
  loadingRetry_->setVisible(loadingError.has_value());
  if (loadingError) {
    loadingError_->setText(
        qtText(RecordFailedDrafts::failureMessage(RecordFailedDrafts::FailureDetail::recordDirectory(*loadingError), strings)));
  }
  card_->setEnabled(loaded);

  // Used to keep the editor in view when a file is unavailable but the user's text for it could
  // not be saved: replacing the editor with the unavailable page would hide that text. The
  // transcript does not take part and gets false.
  auto hasFailedDraft = [&](RecordTab tab) {
    if (tab == RecordTab::notes) return model.saveFailure(RecordFailedDrafts::Field::notes).has_value();
    if (tab == RecordTab::summary) return model.saveFailure(RecordFailedDrafts::Field::summary).has_value();
    return false;
  };
  const bool generatingSummary = model.isGeneratingSummary();
  // While a new summary is being generated, the failure of an earlier attempt is left out, so that
  // the progress page and the failure card do not show together.
  const std::optional<std::string> summaryFailure = generatingSummary ? std::nullopt : model.summaryFailureMessage();
  // Chooses the page for a tab, and the order of the tests matters. A running or failed summary
  // comes first, then the settled transcript, then an unavailable file, and the plain cases last.
  // For example, a summary in generation shows its progress even if the summary file is
  // unavailable.
  auto showTab = [&](RecordTab tab) -> QWidget* {
    if (tab == RecordTab::summary && generatingSummary) return summaryProgressPage_;
    if (tab == RecordTab::summary && summaryFailure) {
      // Text that exists despite the failure remains in its editor under the failure card; without
      // text the blank page leaves the card alone.
      return hasContent(model.summaryText()) ? static_cast<QWidget*>(editors_[indexOf(tab)]) : summaryFailureBlank_;
    }
    const bool unavailable = model.unavailableTabs().contains(tab);
    // A settled transcript belongs in the editor. Before that the text is still being produced or
    // may be absent, and the tests further down choose between the read-only and the live page.
    if (tab == RecordTab::transcript && model.isTranscriptSettled()) {
      if (unavailable) return unavailable_;
      if (!draftIsShown) return loadingPage_;
      // A transcription that found no speech says so where the transcript
      // would be; an editor being emptied by its user stays.
      QWidget* editor = editors_[indexOf(tab)];
      // Four conditions must hold: the job is completed, the model has no transcript text, the
      // draft has no unsaved changes and the editor has no focus. For the first two, renderLive()
      // picks the completedEmpty presentation, which is what the live page then displays.
      const bool noSpeech = model.record()->postRecordingStatus() == PostRecordingStatus::completed &&
                            !transcriptHasText() && !model.transcriptDraft().hasUnsavedChanges() &&
                            !editor->hasFocus();
      return noSpeech ? livePage_ : editor;
    }
    if (unavailable && !hasFailedDraft(tab)) return unavailable_;
    // Reached with a transcript that is not settled: the model decides between the formatted
    // stored text and the page that follows the job.
    if (tab == RecordTab::transcript) return model.showsPlainTranscript() ? plainTranscript_ : livePage_;
    return editors_[indexOf(tab)];
  };
  QWidget* content = closedCard_;
  if (visible) content = showTab(*visible);
  unavailable_->setText(qtText(strings.text(StringKey::unavailableFileContent)));
  summaryFailureCard_->setVisible(visible == RecordTab::summary && summaryFailure.has_value());
  summaryFailureHint_->setVisible(model.isSummaryFailureUnexpected());
  summaryFailureMessage_->setText(qtText(summaryFailure.value_or("")));
  summaryRetry_->setEnabled(model.canGenerateSummary());
  // Without a summary service trying again cannot succeed.
  summaryRetry_->setVisible(model.isSummaryServiceSetUp());
  if (generatingSummary) {
    summaryProgressLabel_->setText(qtText(model.summaryProgressText()));
    const QString streamed = qtText(model.summaryText());
    // Setting the text replaces the document and loses the selection and the scroll position, so
    // it happens only if the text has grown or changed.
    if (summaryStreamedText_->toPlainText() != streamed) summaryStreamedText_->setPlainText(streamed);
  }
  summaryAction_->setText(qtText(model.summaryMenuTitle()));
  summaryAction_->setIcon(QIcon::fromTheme(generatingSummary ? "process-stop" : "tools-wizard"));
  summaryAction_->setEnabled(model.isSummaryMenuEnabled());
  summaryAction_->setToolTip(qtText(model.summaryUnavailableReason().value_or("")));
  if (card_->currentWidget() != content) card_->setCurrentWidget(content);
  // The display text is built for the page in view alone, so the other tabs do not pay for parsing
  // the transcript at each render.
  if (content == plainTranscript_) {
    TranscriptDisplayBuilder builder{AppStrings(AppLanguage::ru).text(StringKey::transcriptSourceMe),
                                     AppStrings(AppLanguage::ru).text(StringKey::transcriptSourceOthers),
                                     model.services().transcriptMergeGapSeconds};
    const StyledDisplayText shown = TranscriptDisplayBuilder::attributedText(builder.blocks(model.transcriptText()));
    // The characters are taken over as 16-bit units, and the runs' locations below serve as cursor
    // positions, which count the same units. A character outside the basic plane counts as two in
    // both.
    const QString text = QString(reinterpret_cast<const QChar*>(shown.text.data()), static_cast<qsizetype>(shown.text.size()));
    // Replacing the text discards the formats, so both are redone together. With unchanged text
    // the document, its selection and its formats are left alone.
    if (plainTranscript_->toPlainText() != text) {
      plainTranscript_->setPlainText(text);
      QTextCursor cursor(plainTranscript_->document());
      for (const StyledDisplayText::Run& run : shown.runs) {
        // The first call drops the old selection and sets the anchor, the second extends from it.
        // A run at location 5 with length 3 puts the anchor at 5 and the cursor at 8, which
        // selects the characters 5, 6 and 7.
        cursor.setPosition(static_cast<int>(run.range.location));
        cursor.setPosition(static_cast<int>(run.range.location + run.range.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        if (run.style == StyledDisplayText::Style::sourceLabel) {
          format.setFontWeight(QFont::DemiBold);
        } else {
          format.setForeground(palette_.secondaryText());
          // Scales with the widget's font in the ratio 12 to 14: a font of 14 points gives 12, and
          // one of 10.5 points gives 9.
          format.setFontPointSize(plainTranscript_->font().pointSizeF() * 12.0 / 14.0);
        }
        cursor.mergeCharFormat(format);
      }
    }
  }
  // Has to follow the page change above, because renderLive() compares the stack's current page
  // with livePage_ to tell the transcript view whether it is visible.
  renderLive(visible);
  rendering_ = false;
}

// Keeps the watcher on the record's current transcript file and its directory. It can be called at
// any time and does nothing if both are watched already; each render calls it, and so does each
// check after a file event.
void RecordDetailView::watchTranscriptFile() {
  const std::optional<FileURL> url = model_->record()->transcriptFilePath();
  const std::string file = url ? url->fileSystemPath() : std::string();
  // A new path, or none, ends the old watches. The lists are tested for emptiness first, since
  // QFileSystemWatcher warns when it is asked to remove an empty list.
  if (file != watchedTranscript_) {
    if (!transcriptWatcher_->files().isEmpty()) transcriptWatcher_->removePaths(transcriptWatcher_->files());
    if (!transcriptWatcher_->directories().isEmpty()) transcriptWatcher_->removePaths(transcriptWatcher_->directories());
    watchedTranscript_ = file;
  }
  if (file.empty()) return;
  // A file replaced by a rename leaves the watch: it is watched again once
  // it is there.
  const std::string directory = parentPath(file);
  // At most one directory and one file are watched, so an empty list means that this one is
  // missing from the watch. Paths that do not exist are skipped, because Qt cannot watch them, and
  // a later call tries again.
  if (transcriptWatcher_->directories().isEmpty() && pathExists(directory)) transcriptWatcher_->addPath(qtText(directory));
  if (transcriptWatcher_->files().isEmpty() && pathExists(file)) transcriptWatcher_->addPath(qtText(file));
}

// Draws what changes while a recording or a job runs: the controls, the notices, the power-saving
// wrapper, the job's state and the live transcript. The same facts and activity feed these parts,
// so within one render they agree with each other.
void RecordDetailView::renderLive(std::optional<RecordTab> visible) {
  RecordDetailModel& model = *model_;
  const AppStrings& strings = model.strings();
  const RecordDetailLiveServices& live = model.services().live;
  const Uuid& id = model.recordID();
  const Record& record = *model.record();
  const RecordingStatusFacts facts = statusFacts();
  const std::optional<PostRecordingProcessingActivity> activity = live.jobs.activity(id);

  // The toolbar: the recording's controls, else the job's status.
  recordingControls_->setVisible(facts.recordingState.has_value());
  statusControls_->setVisible(!facts.recordingState.has_value());
  if (facts.recordingState) {
    RecordingControlsFacts controls;
    controls.recordingState = facts.recordingState;
    controls.inputState = facts.inputState;
    controls.areRecordingInputControlsDisabled = facts.areRecordingInputControlsDisabled;
    controls.isStopRecordingDisabled = commands_.recording->isStopRecordingDisabled();
    controls.hasStoppingSession = facts.hasStoppingSession;
    // The list of microphones is requested during a recording alone, and the flag and the menu use
    // the same copy of it.
    const std::vector<RecordDetailMicrophone> devices = commands_.recording->microphoneDevices();
    controls.hasMicrophoneDevices = !devices.empty();
    recordingControls_->render(controls, devices, strings);
  } else {
    statusControls_->render(facts, activity, strings);
  }

  // The notices.
  RecordDetailNoticeInputs notices;
  notices.showsPostRecordingRows = visible == RecordTab::transcript;
  std::optional<std::vector<RecognitionAudioRange>> ranges;
  std::vector<RecognitionAudioRange> found = live.jobs.confirmedIncompleteRanges(record);
  // An empty list becomes an absent value, so that the message builder can tell incomplete ranges
  // from none.
  if (!found.empty()) ranges = std::move(found);
  notices.errorMessage =
      postRecordingErrorMessage(postRecordingActionError_, ranges, live.jobs.failureMessage(id, strings), strings);
  notices.showsFeedbackHint = postRecordingActionErrorHasFeedback_ || live.jobs.hasFeedbackIssue(id);
  notices.showsModelSettings = live.jobs.hasModelResourceFailure(id);
  notices.showsRetry = !facts.recordingState && !isPostRecordingRetryBlocked(facts);
  notices.audioDeletionWarning = live.jobs.audioDeletionWarningMessage(id, strings);
  if (model.postRecordingWarning()) notices.attributionWarning = model.postRecordingWarning()->text(strings);
  if (const std::optional<StringKey> absence = audioAbsenceNoticeKey(facts)) notices.audioAbsence = strings.text(*absence);
  QPointer<RecordDetailView> self(this);
  notices_->render(facts, notices, strings);

  // The power-saving wrapper, on the transcript tab only.
  std::optional<PostRecordingPowerSavingState> powerSaving;
  // On the other tabs the state stays empty, and the wrapper is still called so that it can remove
  // a notice shown before.
  if (visible == RecordTab::transcript) powerSaving = live.jobs.powerSavingState(id);
  powerSaving_->setInputs(powerSaving, facts.recordingState.has_value(), strings, [self] {
    if (self) self->transcribeNow();
  });

  // The job's state and the live transcript.
  using Presentation = PostRecordingProcessingPresentation;
  // The first match below wins, and this default remains if none applies. A running activity
  // precedes the stored status, so a failed record whose retry is under way shows as active or
  // queued and not as failed.
  Presentation presentation{Presentation::Simple::completedTranscript};
  if (activity) {
    if (const auto* waiting = std::get_if<PostRecordingProcessingActivity::WaitingForModels>(&activity->value)) {
      presentation.value = Presentation::WaitingForModels{waiting->configuration};
    } else if (std::holds_alternative<PostRecordingProcessingActivity::Queued>(activity->value)) {
      presentation.value = Presentation::Simple::queued;
    } else {
      presentation.value = Presentation::Simple::active;
    }
  } else if (facts.isFinalizationActive) {
    presentation.value = Presentation::Simple::finalizing;
  } else if (facts.postRecordingStatus == PostRecordingStatus::failed) {
    // Uses the text already put together for the notices, so both places give the same
    // explanation.
    presentation.value = Presentation::Failed{notices.errorMessage};
  } else if (facts.postRecordingStatus == PostRecordingStatus::completed && !transcriptHasText()) {
    presentation.value = Presentation::Simple::completedEmpty;
  } else if (facts.recordingState || model.isPostRecordingProcessingExpected()) {
    presentation.value = Presentation::Simple::queued;
  }
  PostRecordingProcessingView::Inputs processing;
  processing.presentation = presentation;
  processing.activity = activity;
  processing.strings = strings;
  processing.isRecording = facts.recordingState.has_value();
  processing.onRetry = [self] {
    if (self) self->retryPostRecording();
  };
  processing.isRetryDisabled = isPostRecordingRetryBlocked(facts);
  // The callback holds the recording commands and not the view, so it needs no test whether the
  // view still exists.
  processing.onOpenModelSettings = [recording = commands_.recording] { recording->openModelSettings(); };
  processing.showsModelSettings = notices.showsModelSettings;
  processing_->setInputs(std::move(processing));
  // Asked after the inputs are set. With nothing to draw the view is hidden, and the transcript
  // below it gets the full height of the page.
  processing_->setVisible(processing_->drawsSomething());

  PostRecordingTranscriptInputs transcript;
  transcript.recordID = id;
  transcript.isVisible = card_->currentWidget() == livePage_;
  transcript.transcript = model.transcriptText();
  // The inputs carry a raw pointer, and this shared pointer keeps the source alive during
  // updateTranscript() below. There may be no source; then the pointer is null and the change is
  // not filled in.
  std::shared_ptr<ProgressiveTranscriptSource> source = live.transcripts.transcriptSource(id);
  transcript.source = source.get();
  if (source) transcript.transcriptChange = source->change();
  // False when nothing is being recorded, because the left side is tested before the state is
  // read.
  const bool paused = facts.recordingState && facts.recordingState->isPaused();
  transcript.activityRows = ProgressiveTranscriptActivityRow::rows(activity, facts.recordingState.has_value(), paused);
  transcript.accessibilityLabel = strings.text(StringKey::transcriptionTab);
  transcript.strings = strings;
  transcript.hasTerminalMessage = facts.postRecordingStatus == PostRecordingStatus::failed;
  liveTranscript_->updateTranscript(std::move(transcript));
}

// Draws the title row and keeps three texts apart: the title as stored, the model's draft, and
// what the user is typing. shownStoredTitle_ remembers the stored title of the last render, which
// is how a change made elsewhere is noticed.
void RecordDetailView::renderTitleBar(bool loaded) {
  RecordDetailModel& model = *model_;
  // The draft follows the stored title while the user has not changed it.
  const std::string stored = model.record()->title();
  if (stored != shownStoredTitle_) {
    // The model gets the old and the new title so that it can compare its draft with the old one.
    // If the remembered title is empty, as at the first render, nothing is reported. Going from
    // Standup to Planning reports that pair once, since the new title is remembered on the next
    // line.
    if (!shownStoredTitle_.empty()) model.recordTitleDidChange(shownStoredTitle_, stored);
    shownStoredTitle_ = stored;
  }
  // A screen reader names the record by its title as saved, also after a rename.
  if (const QString name = qtText(stored); accessibleName() != name) setAccessibleName(name);
  // A title being edited is left alone, as writing into it would replace what the user has typed
  // so far. Before the record is loaded there is no draft to rely on, so the stored title is
  // shown.
  if (!title_->isEditing()) title_->setTitle(loaded ? model.titleDraft() : stored);
  title_->setEnabled(loaded);
  title_->setRenameRequest(model.renameRequest());
  actionsMenu_->setInputs(actionsMenuInputs());
}

// Collects the state of the actions menu anew at each render. The folder id stays empty for a
// record outside any folder, and deletion is refused while the record is still being recorded.
RecordDetailActionsMenuInputs RecordDetailView::actionsMenuInputs() {
  RecordDetailModel& model = *model_;
  RecordDetailActionsMenuInputs inputs;
  inputs.strings = model.strings();
  inputs.summaryTitle = model.summaryMenuTitle();
  inputs.isSummaryGenerating = model.isGeneratingSummary();
  inputs.isSummaryEnabled = model.isSummaryMenuEnabled();
  inputs.summaryHelp = model.summaryUnavailableReason().value_or("");
  inputs.isCopyEnabled = model.draftGate().isLoaded(model.recordID());
  if (auto folder = model.record()->folder()) inputs.currentFolderID = folder->id();
  inputs.folderDestinations = commands_.library->folderDestinations();
  inputs.canDelete = !model.isBeingRecorded();
  return inputs;
}

void RecordDetailView::microphoneIssueDismissed() { recordingControls_->microphoneMenuButton()->setFocus(); }

// The methods from here to rename() lead to the same code as the buttons on the page, so a menu
// entry and its button cannot drift apart.
void RecordDetailView::performSummaryAction() { model_->performSummaryMenuAction(); }

void RecordDetailView::copyMaterials() { copyRecordMaterials(); }

void RecordDetailView::showInFileManager() { openRecordDirectory(); }

// Leaves a request in the model and does not touch the editor; renderTitleBar() passes the request
// on to the title editor.
void RecordDetailView::rename() { model_->requestRename(); }

// The guard repeats the disabled state of the menu entry, for a call that arrives before the
// materials are loaded.
void RecordDetailView::copyMaterialToPasteboard(RecordTab tab) {
  if (!model_->draftGate().isLoaded(model_->recordID())) return;
  QPointer<RecordDetailView> self(this);
  // A copied transcript is the saved one.
  model_->performAfterTranscriptSaved([self, tab] {
    // Runs once the model has finished with the transcript, possibly later, so the view is tested
    // first. The text is read here and not before the save, which is what makes the copy match the
    // saved transcript.
    if (self) AppPasteboard().copy(qtText(self->model_->materialCopyText(tab)));
  });
}

// Copies the record's materials as one Markdown text after the transcript is saved. If the model
// has no snapshot to give, the clipboard keeps what it had.
void RecordDetailView::copyRecordMaterials() {
  QPointer<RecordDetailView> self(this);
  model_->performAfterTranscriptSaved([self] {
    if (!self) return;
    const std::optional<RecordMaterialsSnapshot> snapshot = self->model_->materialsSnapshot();
    if (!snapshot) return;
    AppPasteboard().copy(qtText(RecordMaterialsMarkdownFormatter::current().markdown(*snapshot)));
  });
}

void RecordDetailView::copyServiceInformation() {
  const RecordDetailModel& model = *model_;
  // Takes the draft title and the duration at the moment of the click, so during a recording the
  // copy holds a newer duration than the one the panel had when it opened.
  AppPasteboard().copy(
      qtText(serviceInformationCopyText(*model.record(), model.titleDraft(), model.currentDuration())));
}

namespace {

// The failure names the folder and why it stayed closed.
std::string directoryOpenFailureText(const std::optional<std::string>& recordPath,
                                     std::optional<RecordDirectoryOpenError::Case> failure, const AppStrings& strings) {
  using Case = RecordDirectoryOpenError::Case;
  // Stands for a failure without a known case, such as an exception of another type.
  StringKey reason = StringKey::recordDirectoryOpenRefused;
  if (failure) {
    switch (*failure) {
      case Case::invalidRecordPath: reason = StringKey::recordDirectoryOpenInvalidPath; break;
      case Case::directoryUnavailable: reason = StringKey::recordDirectoryOpenUnavailable; break;
      case Case::fileManagerUnavailable: reason = StringKey::recordDirectoryOpenNoFileManager; break;
      case Case::openFailed: reason = StringKey::recordDirectoryOpenRefused; break;
    }
  }
  // The path names the record's file, and the message needs the folder around it: for
  // /records/a/record.json that is /records/a. An absent or empty path gives an empty folder.
  const std::string folder = recordPath && !recordPath->empty() ? parentPath(*recordPath) : std::string();
  // Without a folder to name, the general sentence and the reason are joined by a space.
  if (folder.empty()) return strings.text(StringKey::recordDirectoryOpenFailure) + " " + strings.text(reason);
  return strings.formatted(StringKey::recordDirectoryOpenFailureFormat, {folder, strings.text(reason)});
}

}  // namespace

// Opens the record's folder in the file manager. The last failure is cleared and rendered away at
// once, while the opening runs as a task; a new failure is stored by the task and brings its own
// render.
void RecordDetailView::openRecordDirectory() {
  recordDirectoryOpenFailure_.reset();
  const Uuid recordID = model_->recordID();
  // The path is taken before the task starts, so the message names the folder that was actually
  // tried, even if the record is moved meanwhile.
  std::optional<std::string> path = fileSystemPathOf(model_->record()->recordFilePath());
  QPointer<RecordDetailView> self(this);
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self, recordID, path = std::move(path), &directory = model_->services().recordDirectory,
               strings = model_->strings()]() -> Task<void> {
                bool failed = false;
                std::optional<RecordDirectoryOpenError::Case> failure;
                try {
                  co_await directory.open(path);
                } catch (const CancellationError&) {
                  co_return;
                } catch (const RecordDirectoryOpenError& error) {
                  failed = true;
                  failure = error.errorCase();
                } catch (const std::exception&) {
                  failed = true;
                }
                if (!failed || !self) co_return;
                // Stored with the id from the start of the task, which renderTracked() compares
                // with the model's record before it shows the label.
                self->recordDirectoryOpenFailure_ = recordID;
                self->recordDirectoryOpenFailureText_ = directoryOpenFailureText(path, failure, strings);
                self->render();
              });
  render();
}

// Installed in two places: on the panel, to learn that it was hidden, and on the application while
// the panel is open, to see presses and keys that go to other widgets. The test for the panel
// comes first, since it also has to work once the panel is no longer visible.
bool RecordDetailView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == serviceInformation_ && event->type() == QEvent::Hide) {
    // Resets the flag whatever hid the panel, so the next click on the info button opens it again
    // instead of spending a click on closing. The application filter is removed here, as it would
    // otherwise look at each event of the program.
    isServiceInformationPresented_ = false;
    qApp->removeEventFilter(this);
    return QWidget::eventFilter(watched, event);
  }
  // While the panel shows, a press outside it or Escape dismisses it; a press
  // on the info button is left to the button, whose click closes it.
  QFrame* panel = serviceInformation_.data();
  if (panel != nullptr && panel->isVisible()) {
    if (event->type() == QEvent::MouseButtonPress) {
      // A press can also be delivered to an object that is no widget, such as the window's
      // QWindow. The cast gives null for it, and the press is then ignored here.
      auto* pressed = qobject_cast<QWidget*>(watched);
      const bool inside = pressed != nullptr && (pressed == panel || panel->isAncestorOf(pressed));
      const bool onButton = pressed != nullptr && (pressed == infoButton_ || infoButton_->isAncestorOf(pressed));
      // The press is not consumed, so the widget under the pointer still reacts to it: one click
      // closes the panel and presses the other button.
      if (pressed != nullptr && !inside && !onButton) panel->close();
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      panel->close();
      // Consumes the key, so that Escape closes the panel and does nothing else, such as
      // cancelling an edit in the field that has the focus.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The flag, and not the panel pointer, decides what a click does. The event filter clears it when
// the panel goes away by itself.
void RecordDetailView::toggleServiceInformation() {
  isServiceInformationPresented_ = !isServiceInformationPresented_;
  if (isServiceInformationPresented_) {
    showServiceInformation();
  } else {
    delete serviceInformation_.data();
  }
}

// Builds the panel from the record's present data. The rows are not updated while it is open; the
// duration chip alone is refreshed by a timer. Reopening the panel brings the rows up to date.
void RecordDetailView::showServiceInformation() {
  const RecordDetailModel& model = *model_;
  const AppStrings& strings = model.strings();
  // A panel closed a moment ago may still be waiting for its deferred deletion; it is removed now,
  // so that two panels never exist together.
  delete serviceInformation_.data();
  // A panel inside the window, not a popup window of its own: assistive
  // technology lists the window's children, and never a popup window.
  auto* popover = new QFrame(infoButton_->window());
  serviceInformation_ = popover;
  popover->setObjectName("record-service-information");
  // Closing the panel deletes it, and the guarded pointer becomes null by itself.
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->installEventFilter(this);
  popover->setFrameShape(QFrame::StyledPanel);
  popover->setAutoFillBackground(true);
  popover->setFixedWidth(360);
  popover->setAccessibleName(qtText(strings, StringKey::recordServiceInformation));
  const Qt::LayoutDirection direction = korvello::isRightToLeft(strings.language()) ? Qt::RightToLeft : Qt::LeftToRight;
  popover->setLayoutDirection(direction);
  auto* column = new QVBoxLayout(popover);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  QFont regular = popover->font();
  regular.setPointSize(13);
  QFont small = popover->font();
  small.setPointSize(12);

  // The copy button stays at the right end in every language.
  auto* header = new QWidget(popover);
  header->setLayoutDirection(Qt::LeftToRight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(qtText(strings, StringKey::recordServiceInformation), header);
  title->setObjectName("record-info-title");
  title->setLayoutDirection(direction);
  QFont titleFont = regular;
  titleFont.setWeight(QFont::Medium);
  title->setFont(titleFont);
  headerRow->addWidget(title);
  headerRow->addStretch(1);
  auto* copy = new QToolButton(header);
  copy->setObjectName("record-info-copy");
  copy->setAutoRaise(true);
  copy->setIcon(symbolIcon("doc.on.doc", palette_.primaryText()));
  copy->setToolTip(qtText(strings, StringKey::copyRecordServiceInformation));
  copy->setAccessibleName(copy->toolTip());
  QObject::connect(copy, &QToolButton::clicked, this, [this] { copyServiceInformation(); });
  headerRow->addWidget(copy);
  column->addWidget(header);

  auto* dateLine = new QHBoxLayout();
  auto* date = new QLabel(qtText(serviceInformationDateText(model.record()->date(), strings.language())), popover);
  date->setObjectName("record-info-date");
  date->setFont(regular);
  dateLine->addWidget(date);
  auto* dot = new QLabel(QString::fromUtf8("\u00B7"), popover);
  dot->setFont(regular);
  dateLine->addWidget(dot);
  auto* chip = new DurationMetadataChip([weak = std::weak_ptr<RecordDetailModel>(model_)] {
    auto shown = weak.lock();
    return RecordDetailDurationSample{shown ? shown->currentDuration() : 0};
  }, popover);
  chip->setObjectName("record-info-duration");
  // The ticker fires for the first time after a second, so the chip is filled here before the
  // panel shows.
  chip->refresh();
  dateLine->addWidget(chip);
  dateLine->addStretch(1);
  column->addLayout(dateLine);

  auto* rows = new QVBoxLayout();
  rows->setSpacing(10);
  int index = 0;
  // Each field is one label holding its caption above its value, so that a
  // screen reader reads the two together; two labels would each be read
  // alone, the caption with no value.
  for (const RecordServiceInformationParameter& parameter : serviceInformationParameters(*model.record(), strings)) {
    const QString caption = qtText(parameter.label);
    const QString shown = qtText(parameter.value);
    auto* field = new QLabel(popover);
    field->setObjectName(QString("record-info-value-%1").arg(index++));
    // The label parses its text as HTML, so caption and value are escaped below; a value such as
    // a<b appears as written and is not taken for a tag.
    field->setTextFormat(Qt::RichText);
    field->setText(QString("<div style=\"color: %1; font-size: %2pt\">%3</div><div style=\"font-size: %4pt\">%5</div>")
                       .arg(palette_.secondaryText().name())
                       .arg(small.pointSize())
                       .arg(caption.toHtmlEscaped())
                       .arg(regular.pointSize())
                       .arg(shown.toHtmlEscaped()));
    // The label's text is markup, so the accessible name is given as plain text with the caption
    // and the value in one phrase.
    field->setAccessibleName(caption + ": " + shown);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    rows->addWidget(field);
  }
  column->addLayout(rows);
  // The duration keeps counting while a recording runs.
  auto* ticker = new QTimer(popover);
  QObject::connect(ticker, &QTimer::timeout, chip, [chip] { chip->refresh(); });
  ticker->start(1000);
  // Fixes the final size before the position is worked out from it.
  popover->adjustSize();
  QWidget* window = popover->parentWidget();
  // Places the panel under the button with the right edges in line. A button at 700 that is 32
  // wide and a panel of 360 give 700 + 32 - 360 = 372, so both end at 732.
  QPoint at = infoButton_->mapTo(window, QPoint(infoButton_->width() - popover->width(), infoButton_->height()));
  // Keeps the panel inside the window: a button at 200 would give -128, which becomes 0. In a
  // window of 300 the limit would be -60, and the inner max raises it to 0, because std::clamp
  // needs an upper bound that is not below the lower one.
  at.setX(std::clamp(at.x(), 0, std::max(0, window->width() - popover->width())));
  popover->move(at);
  // The panel shares its parent with the window's other content and has to be lifted above it to
  // be seen.
  popover->raise();
  popover->show();
  // Comes last, after the panel is shown. The filter is taken off again when the panel hides, so
  // the two steps have to stay paired.
  qApp->installEventFilter(this);
}

}  // namespace korvello
