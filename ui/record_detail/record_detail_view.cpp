#include "ui/record_detail/record_detail_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "records/record.h"
#include "ui/qt_text.h"
#include "ui/record_detail/duration_metadata_chip.h"

namespace korvello {

namespace {

int indexOf(RecordTab tab) { return static_cast<int>(tab); }

StringKey tabTitleKey(RecordTab tab) {
  switch (tab) {
    case RecordTab::notes: return StringKey::notesTab;
    case RecordTab::transcript: return StringKey::transcriptTab;
    case RecordTab::summary: return StringKey::summaryTab;
  }
  return StringKey::notesTab;
}


}  // namespace

RecordDetailView::RecordDetailView(std::shared_ptr<RecordDetailModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  const std::string id = model_->recordID().uuidString();
  setObjectName(qtText("record-detail-" + id));
  setAccessibleName(qtText(model_->record()->title()));
  const AppStrings& strings = model_->strings();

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
  QObject::connect(titleRetry, &QPushButton::clicked, this, [this] { model_->commitTitleDraft(); });
  column->addWidget(titleSaveError_);

  // The title bar's items: the title editor, then the record's actions.
  auto* titleRow = new QHBoxLayout();
  title_ = new QLineEdit(this);
  title_->setObjectName("record-title-editor");
  title_->setPlaceholderText(qtText(strings.text(StringKey::recordTitlePlaceholder)));
  title_->setAccessibleName(qtText(strings.text(StringKey::recordTitlePlaceholder)));
  QObject::connect(title_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->titleDraftDidChange(text.toStdString()); });
  QObject::connect(title_, &QLineEdit::editingFinished, this, [this] {
    if (model_->hasManualTitleDraft() || model_->hasPendingTitleSave()) model_->commitTitleDraft();
  });
  titleRow->addWidget(title_, 1);
  auto* headerActions = new QWidget(this);
  headerActions->setObjectName("record-header-actions");
  titleRow->addWidget(headerActions);
  column->addLayout(titleRow);

  // The toolbar: recording controls or post-recording controls, the tabs.
  auto* toolbar = new QWidget(this);
  toolbar->setObjectName("record-detail-toolbar");
  auto* toolbarRow = new QHBoxLayout(toolbar);
  toolbarRow->setContentsMargins(0, 0, 0, 0);
  // The duration leads the toolbar: live while recording, the stored one
  // afterwards (the record's information has no popover of its own yet).
  duration_ = new DurationMetadataChip([weak = std::weak_ptr<RecordDetailModel>(model_)] {
    auto model = weak.lock();
    return RecordDetailDurationSample{model ? model->currentDuration() : 0};
  }, toolbar);
  toolbarRow->addWidget(duration_);
  recordingControls_ = new QWidget(toolbar);
  recordingControls_->setObjectName("record-recording-controls");
  auto* controlsRow = new QHBoxLayout(recordingControls_);
  controlsRow->setContentsMargins(0, 0, 0, 0);
  toolbarRow->addWidget(recordingControls_);
  auto* processingControls = new QWidget(toolbar);
  processingControls->setObjectName("record-processing-controls");
  toolbarRow->addWidget(processingControls);
  toolbarRow->addStretch(1);
  for (RecordTab tab : kAllRecordTabs) {
    auto* button = new QPushButton(qtText(strings.text(tabTitleKey(tab))), toolbar);
    button->setObjectName(qtText("record-tab-" + std::string(rawValue(tab))));
    button->setCheckable(true);
    QObject::connect(button, &QPushButton::clicked, this, [this, tab] {
      model_->selectTab(tab);
      render();
    });
    toolbarRow->addWidget(button);
    tabs_[indexOf(tab)] = button;
    auto* menu = new QWidget(toolbar);
    menu->setObjectName(qtText("record-material-menu-" + std::string(rawValue(tab))));
    toolbarRow->addWidget(menu);
  }
  column->addWidget(toolbar);

  // The material card.
  auto* card = new QWidget(this);
  card->setObjectName("record-material-card");
  auto* cardColumn = new QVBoxLayout(card);
  card_ = new QStackedWidget(card);
  closedCard_ = new QWidget(card_);
  closedCard_->setObjectName("record-material-loading");
  auto* closedColumn = new QVBoxLayout(closedCard_);
  loadingError_ = new QLabel(closedCard_);
  loadingError_->setObjectName("record-loading-error");
  loadingError_->setWordWrap(true);
  loadingRetry_ = new QPushButton(qtText(strings.text(StringKey::modelInstallationRetry)), closedCard_);
  loadingRetry_->setObjectName("record-loading-retry");
  QObject::connect(loadingRetry_, &QPushButton::clicked, this, [this] { model_->retryLoad(); });
  closedColumn->addWidget(loadingError_);
  closedColumn->addWidget(loadingRetry_);
  closedColumn->addStretch(1);
  card_->addWidget(closedCard_);
  for (RecordTab tab : kAllRecordTabs) {
    auto* editor = new QPlainTextEdit(card_);
    editor->setObjectName(qtText("record-" + std::string(rawValue(tab)) + "-editor"));
    editor->setAccessibleName(qtText(strings.text(tabTitleKey(tab))));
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
  cardColumn->addWidget(card_, 1);
  auto* saveErrorRow = new QHBoxLayout();
  materialSaveError_ = new QLabel(card);
  materialSaveError_->setObjectName("record-material-save-error");
  materialSaveError_->setWordWrap(true);
  materialRetry_ = new QPushButton(qtText(strings.text(StringKey::modelInstallationRetry)), card);
  materialRetry_->setObjectName("record-material-save-retry");
  QObject::connect(materialRetry_, &QPushButton::clicked, this, [this] {
    if (model_->visibleTab() == RecordTab::notes) model_->retryNotesSave();
    if (model_->visibleTab() == RecordTab::summary) model_->retrySummarySave();
  });
  saveErrorRow->addWidget(materialSaveError_, 1);
  saveErrorRow->addWidget(materialRetry_);
  cardColumn->addLayout(saveErrorRow);
  column->addWidget(card, 1);

  observer_ = model_->addObserver([this] { render(); });
  render();
  model_->appear();
}

RecordDetailView::~RecordDetailView() {
  model_->removeObserver(observer_);
  model_->disappear();
}

QPlainTextEdit* RecordDetailView::editor(RecordTab tab) const { return editors_[indexOf(tab)]; }
QPushButton* RecordDetailView::tabButton(RecordTab tab) const { return tabs_[indexOf(tab)]; }

void RecordDetailView::refreshDuration() { duration_->refresh(); }

void RecordDetailView::renderEditor(QPlainTextEdit* editor, const std::string& text, bool enabled) {
  const QString shown = qtText(text);
  // Rewriting the same text would move the caret.
  if (editor->toPlainText() != shown) editor->setPlainText(shown);
  editor->setReadOnly(!enabled);
}

void RecordDetailView::render() {
  rendering_ = true;
  const RecordDetailModel& model = *model_;
  const AppStrings& strings = model.strings();
  const bool loaded = model.draftGate().isLoaded(model.recordID());

  const auto titleFailure = model.titleSaveFailure();
  titleSaveError_->setVisible(titleFailure.has_value());
  titleSaveErrorText_->setText(qtText(titleFailure.value_or("")));
  if (!title_->hasFocus() || !model.hasManualTitleDraft()) {
    const QString text = qtText(loaded ? model.titleDraft() : model.record()->title());
    if (title_->text() != text) title_->setText(text);
  }
  title_->setEnabled(loaded);

  recordingControls_->setVisible(model.isBeingRecorded());
  duration_->refresh();

  const std::optional<RecordTab> visible = model.visibleTab();
  for (RecordTab tab : kAllRecordTabs) {
    QPushButton* button = tabs_[indexOf(tab)];
    button->setChecked(visible == tab);
    button->setEnabled(loaded && (tab != RecordTab::summary || model.isSummaryEnabled()));
  }

  const bool locked = model.isMaterialEditingLocked();
  renderEditor(editors_[indexOf(RecordTab::notes)], model.notesText(), loaded);
  renderEditor(editors_[indexOf(RecordTab::summary)], model.summaryText(), loaded && !locked);
  const Uuid id = model.recordID();
  renderEditor(editors_[indexOf(RecordTab::transcript)],
               model.transcriptDraft().recordID() == id ? model.transcriptDraft().body() : model.transcriptText(),
               loaded && !locked && model.transcriptDraft().recordID() == id);

  std::optional<std::string> saveFailure;
  bool retryable = false;
  if (!visible) {
    card_->setCurrentWidget(closedCard_);
    const auto& error = model.draftGate().loadingError;
    loadingError_->setVisible(error.has_value());
    loadingRetry_->setVisible(error.has_value());
    if (error) {
      loadingError_->setText(
          qtText(RecordFailedDrafts::failureMessage(RecordFailedDrafts::FailureDetail::recordDirectory(*error), strings)));
    }
  } else if (model.unavailableTabs().contains(*visible)) {
    card_->setCurrentWidget(unavailable_);
    unavailable_->setText(qtText(strings.text(StringKey::unavailableFileContent)));
  } else {
    card_->setCurrentWidget(editors_[indexOf(*visible)]);
    if (*visible == RecordTab::notes) saveFailure = model.saveFailure(RecordFailedDrafts::Field::notes);
    if (*visible == RecordTab::summary) saveFailure = model.saveFailure(RecordFailedDrafts::Field::summary);
    retryable = saveFailure.has_value();
    if (*visible == RecordTab::transcript && model.transcriptDraft().recordID() == id) {
      if (const auto& failure = model.transcriptDraft().failure()) {
        saveFailure = strings.text(StringKey::draftSaveFailure) + " " + *failure;
      }
    }
  }
  materialSaveError_->setVisible(saveFailure.has_value());
  materialSaveError_->setText(qtText(saveFailure.value_or("")));
  materialRetry_->setVisible(retryable);
  rendering_ = false;
}

}  // namespace korvello
