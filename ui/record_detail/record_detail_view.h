// `RecordDetailView`: the right-hand pane for one record, over a
// `RecordDetailModel`. From top to bottom: the title save-error row (only
// while a failed title draft exists), the title editor, the toolbar (the
// duration chip, the recording controls while the record is being recorded,
// the three tabs) and the material card with the selected tab's editor, its
// save-error row and the loading failure with its retry. The pieces that
// later work fills (header actions, material menus, recording and
// post-recording controls, notices) are empty placeholders with their object
// names.
//
// The view identity is the record: the window makes a new view for another
// record. Creating the view starts the load; destroying it runs the model's
// `disappear()`, which hands pending saves over as exit saves.
//
// Main actor only. Ownership rule: the view shares the model; the model's
// services must outlive it.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/record_detail/record_detail_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace korvello {

class DurationMetadataChip;

class RecordDetailView final : public QWidget {
public:
  explicit RecordDetailView(std::shared_ptr<RecordDetailModel> model, QWidget* parent = nullptr);
  ~RecordDetailView() override;

  RecordDetailModel& model() const { return *model_; }
  QLineEdit* titleEditor() const { return title_; }
  QPlainTextEdit* editor(RecordTab tab) const;
  QPushButton* tabButton(RecordTab tab) const;
  DurationMetadataChip* durationChip() const { return duration_; }
  // The window refreshes it when a duration sample or the stored duration changed.
  void refreshDuration();
  // Re-reads the model (the window's tab binding changed).
  void render();

private:
  void renderEditor(QPlainTextEdit* editor, const std::string& text, bool enabled);

  std::shared_ptr<RecordDetailModel> model_;
  RecordDetailModel::ObserverID observer_ = 0;
  QWidget* titleSaveError_ = nullptr;
  QLabel* titleSaveErrorText_ = nullptr;
  QLineEdit* title_ = nullptr;
  QWidget* recordingControls_ = nullptr;
  DurationMetadataChip* duration_ = nullptr;
  QPushButton* tabs_[3] = {};
  QStackedWidget* card_ = nullptr;
  QWidget* closedCard_ = nullptr;
  QLabel* loadingError_ = nullptr;
  QPushButton* loadingRetry_ = nullptr;
  QPlainTextEdit* editors_[3] = {};
  QLabel* unavailable_ = nullptr;
  QLabel* materialSaveError_ = nullptr;
  QPushButton* materialRetry_ = nullptr;
  bool rendering_ = false;
};

}  // namespace korvello
