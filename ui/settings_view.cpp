/*
 * Builds the settings screen once, as a sidebar of section rows beside a scrolling column of
 * pages, and from then on only refreshes it. Handlers of the toggles and lists write a choice to
 * the settings or to the window's state; render reads the state back and sets texts, colours and
 * choices. Changes of settings, microphones and summary access reach render through observers set
 * in the constructor and cleared in the destructor. The rendering_ flag and blocked signals keep a
 * render from being taken for a user's choice. The title-bar items are outside this widget's tree,
 * so the view deletes them itself.
 */
#include "ui/settings_view.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "domain/paths/app_paths.h"
#include "domain/settings/app_settings.h"
#include "platform/bundle/bundle.h"
#include "presentation/settings_options.h"
#include "ui/app_pasteboard.h"
#include "ui/icons.h"
#include "ui/main_window_titlebar.h"
#include "ui/model_resource_settings_view.h"
#include "ui/plugin_access_view.h"
#include "ui/power_saving_mode_toggle.h"
#include "ui/qt_text.h"
#include "ui/recording_banners.h"
#include "ui/settings_card.h"
#include "ui/update_controls.h"

namespace korvello {

namespace {

// The maker's web site behind the about page's link.
constexpr const char* kWebsiteAddress = "https://korvello.com";

// Rows and pages are stored in this order but looked up by the enum's value, so the list must hold
// the sections in the order of those values with none left out. A new section needs an entry here,
// a page at the same place in the constructor's page list and a case in the switches below.
// Account comes last because the sidebar loop sets it apart at the bottom.
constexpr SettingsSection kSections[] = {SettingsSection::recording, SettingsSection::codex,
                                         SettingsSection::appearance, SettingsSection::about,
                                         SettingsSection::account};

// Ends up in the object names of the sidebar rows: about gives settings.section.about. With no
// default case, a compiler can point out a section added to the enum and forgotten here; account
// leaves by break, so the function ends in a return on every path.
const char* rawValue(SettingsSection section) {
  switch (section) {
    case SettingsSection::recording: return "recording";
    case SettingsSection::codex: return "codex";
    case SettingsSection::appearance: return "appearance";
    case SettingsSection::about: return "about";
    case SettingsSection::account: break;
  }
  return "account";
}

// The name handed to symbolIcon for the row's icon. The account page spells out the same person
// symbol for its own picture, so the two change together.
const char* symbolName(SettingsSection section) {
  switch (section) {
    case SettingsSection::recording: return "mic";
    case SettingsSection::codex: return "terminal";
    case SettingsSection::appearance: return "paintbrush";
    case SettingsSection::about: return "info.circle";
    case SettingsSection::account: break;
  }
  return "person.crop.circle";
}

// Serves both the sidebar row and the heading above the page, so the two read the same in every
// language.
StringKey titleKey(SettingsSection section) {
  switch (section) {
    case SettingsSection::recording: return StringKey::settingsRecordingTitle;
    case SettingsSection::codex: return StringKey::codexSection;
    case SettingsSection::appearance: return StringKey::settingsAppearanceTitle;
    case SettingsSection::about: return StringKey::settingsAboutTitle;
    case SettingsSection::account: break;
  }
  return StringKey::accountSection;
}


// Horizontal between the rows of a card, vertical between the sidebar and the page column.
QFrame* divider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal) {
  auto* line = new QFrame(parent);
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// A closed combo box's pop-up list keeps the size it was last shown at (a
// child's default before), and Qt tells assistive technology that every
// item inside that size is showing, at 0,0 before the list was ever open:
// a walk of the window meets dozens of phantom items. The closed list's view
// is given no size, and its pop-up lays it out again as it opens.
class ClosedPopupList final : public QObject {
public:
  // The parent is the pop-up window, so the filter goes with the window it watches and no caller
  // has to keep the pointer. Asking the combo box for its view makes Qt create the pop-up if there
  // is none yet, so this works on a list that was never opened.
  explicit ClosedPopupList(QComboBox& combo) : QObject(combo.view()->window()), view_(combo.view()) {
    // Done once by hand, because a list that was never open has had no Hide event to do it.
    view_->setGeometry(QRect());
    view_->window()->installEventFilter(this);
  }

  // Watches the pop-up window rather than the view, as the window is what opens and closes. It
  // returns false in every case, so the pop-up still handles its own events.
  bool eventFilter(QObject*, QEvent* event) override {
    // The window can still get events after its view is deleted; the QPointer is null by then.
    if (!view_) return false;
    QWidget* popup = view_->window();
    if (event->type() == QEvent::Hide) {
      view_->setGeometry(QRect());
    } else if (event->type() == QEvent::Show && popup->layout() != nullptr) {
      // The view lost its size without the layout being told, so the layout may still take its
      // last arrangement as valid. Invalidating first makes activate place the view again;
      // otherwise the list could open empty.
      popup->layout()->invalidate();
      popup->layout()->activate();
    }
    return false;
  }

private:
  QPointer<QAbstractItemView> view_;
};

// A field row: a label 150 wide and the control filling the rest.
QLabel* addFieldRow(QVBoxLayout* rows, QWidget* parent, QWidget* control) {
  // Owned by the combo box's pop-up.
  if (auto* combo = qobject_cast<QComboBox*>(control)) new ClosedPopupList(*combo);
  auto* row = new QWidget(parent);
  row->setMinimumHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(12);
  auto* label = new QLabel(row);
  label->setFixedWidth(150);
  // Ties the label to the control for keyboard mnemonics and for assistive technology.
  label->setBuddy(control);
  layout->addWidget(label);
  // The combo boxes are made without a parent; from here on the row owns them.
  control->setParent(row);
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(control, 1);
  rows->addWidget(row);
  // Handed back without a text: each render sets it, so a change of language needs no new row.
  return label;
}

// A toggle row: the text filling the width, the switch at the trailing edge.
QCheckBox* addToggleRow(QVBoxLayout* rows, QWidget* parent, const char* objectName) {
  auto* row = new QWidget(parent);
  row->setMinimumHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 8, 16, 8);
  auto* label = new QLabel(row);
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  // The box has no text of its own, since a check box cannot wrap its text and the label can.
  // setToggleText gives the box the same words as its accessible name.
  auto* box = new QCheckBox(row);
  box->setObjectName(objectName);
  label->setBuddy(box);
  layout->addWidget(box);
  // Lets the caller keep one pointer per row: setToggleText finds the label through the box. Both
  // are children of the same row, so the pointer lasts as long as the row does. It is stored as
  // QObject* and must be read back as that type.
  box->setProperty("rowLabel", QVariant::fromValue<QObject*>(label));
  rows->addWidget(row);
  return box;
}

// Qt tells assistive technology of every name and description set, changed
// or not; the settings render on every change of the window, so they set
// only what changed.
void tellName(QWidget* widget, const QString& name) {
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

void tellDescription(QWidget* widget, const QString& description) {
  if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

// For a box without the rowLabel property the cast gives null, and only the accessible name is
// set.
void setToggleText(QCheckBox* box, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(box->property("rowLabel").value<QObject*>())) label->setText(text);
  tellName(box, text);
}

// Starts from the widget's own palette, so its other colours stay. Both text roles are set because
// it depends on the widget which of the two it draws with.
void colorText(QWidget* widget, const QColor& color) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  widget->setPalette(pal);
}

// Shows a value without sending toggled. The handlers write to the settings, so an unblocked call
// could store what is only displayed: a toggle shown off because its service is missing would
// overwrite a stored preference that is on.
void setChecked(QCheckBox* box, bool checked) {
  QSignalBlocker block(box);
  box->setChecked(checked);
}

// A combo box's entries, each a label and the value it stands for.
using ComboOptions = std::vector<std::pair<QString, QString>>;

// Filled again only when its entries change: a refill is told to assistive
// technology as a new list and a new choice, on every render of the
// settings. `current` is the entry shown (the first when none is).
void setOptions(QComboBox* combo, const ComboOptions& options, std::optional<std::size_t> current) {
  // Labels are compared as well as values, so a change of language, which leaves the values alone,
  // still refills the list. When the counts differ the loop does not run at all, and it stops at
  // the first entry that differs.
  bool same = combo->count() == static_cast<int>(options.size());
  for (std::size_t i = 0; same && i < options.size(); ++i) {
    const int at = static_cast<int>(i);
    same = combo->itemText(at) == options[i].first && combo->itemData(at).toString() == options[i].second;
  }
  if (!same) {
    // Qt selects entry 0 by itself when the first item goes into an empty list; the lines below
    // then put the index right.
    combo->clear();
    for (const auto& [label, value] : options) combo->addItem(label, value);
  }
  // With three options and a current of 2, a refill leaves the list at 0 and the index is moved to
  // 2 here; a second call with the same arguments touches nothing. No options give -1, Qt's index
  // for no choice. The handlers listen to activated, which Qt sends only for a user's choice, so
  // moving the index here writes nothing back to the settings.
  const int shown = options.empty() ? -1 : static_cast<int>(current.value_or(0));
  if (combo->currentIndex() != shown) combo->setCurrentIndex(shown);
}

}  // namespace

// The order counts: the widgets are made first, then the observers are set, and applyPalette,
// which ends in the first render, comes last, when the widgets render touches exist. The view
// works on the given state throughout and the destructor still reaches into it, so the state must
// outlive the view.
SettingsView::SettingsView(ContentViewState& state, QWidget* parent)
    : QWidget(parent), state_(state), settings_(state.environment().appSettings) {
  setObjectName("settings.screen");
  setAutoFillBackground(true);
  // The screen's default text size; captions and headings set their own.
  setFont(AppPalette::bodyFont());

  // Title-bar items: laid out left to right in every language.
  titleBarItems_ = new QWidget;
  titleBarItems_->setObjectName("settings.titlebar");
  titleBarItems_->setLayoutDirection(Qt::LeftToRight);
  auto* items = new QHBoxLayout(titleBarItems_);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(8);
  recordingNotice_ = new RecordingTitlebarNotice(state_.environment().recordingAudioLevels,
                                                 state_.environment().levelMeterClock, palette_, false, *this,
                                                 titleBarItems_);
  items->addWidget(recordingNotice_);
  powerSaving_ = new PowerSavingModeToggle(settings_, titleBarItems_);
  items->addWidget(powerSaving_);

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  sidebar_ = new QWidget(this);
  sidebar_->setObjectName("settings.sidebar");
  sidebar_->setFixedWidth(220);
  sidebar_->setAutoFillBackground(true);
  auto* side = new QVBoxLayout(sidebar_);
  side->setContentsMargins(12, 12, 12, 12);
  side->setSpacing(4);
  back_ = new QPushButton(sidebar_);
  back_->setObjectName("settings.back");
  QObject::connect(back_, &QAbstractButton::clicked, this, [this] { state_.settings().closeSettings(); });
  side->addWidget(back_);
  side->addSpacing(12);
  for (SettingsSection section : kSections) {
    // The stretch takes the spare height of the sidebar, which pushes the line and the account row
    // to the bottom.
    if (section == SettingsSection::account) {
      side->addStretch(1);
      side->addSpacing(16);
      side->addWidget(divider(sidebar_));
    }
    auto* row = new QPushButton(sidebar_);
    row->setObjectName(QStringLiteral("settings.section.") + rawValue(section));
    row->setFlat(true);
    // The rows are in no button group, so a click does not uncheck the others; render sets the
    // checked state of each row from the current section.
    row->setCheckable(true);
    row->setMinimumHeight(32);
    row->setStyleSheet("QPushButton { text-align: left; padding: 0 10px; border-radius: 6px; }");
    // Every activation toggles a checkable row, a screen reader's toggle
    // action as much as a click, which alone would leave the page as it was.
    // Also when shown already: setting the section forgets the model
    // configuration the screen was opened for; the next render checks the
    // shown row again.
    QObject::connect(row, &QAbstractButton::toggled, this, [this, section] {
      // Backs up the signal blocker in render: a toggle that happens during a render is not a
      // user's choice and must not set the section.
      if (rendering_) return;
      state_.settings().setSettingsSectionBinding(section);
    });
    sectionRows_.push_back(row);
    side->addWidget(row);
  }
  root->addWidget(sidebar_);
  root->addWidget(divider(this, Qt::Vertical));

  content_ = new QScrollArea(this);
  content_->setObjectName("settings.content");
  content_->setFrameShape(QFrame::NoFrame);
  // Resizes the column with the visible area, so that its labels wrap to the width there is.
  content_->setWidgetResizable(true);
  // Shown even when the page fits, so the column keeps its width when a switch from a long page to
  // a short one ends the need to scroll.
  content_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The page's own controls take the focus; the column is only their frame.
  content_->setFocusPolicy(Qt::NoFocus);
  auto* column = new QWidget(content_);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(24, 24, 24, 24);
  columnLayout->setSpacing(24);
  heading_ = new QLabel(column);
  heading_->setObjectName("settings.heading");
  QFont headingFont = heading_->font();
  headingFont.setPointSizeF(18);
  headingFont.setWeight(QFont::Medium);
  heading_->setFont(headingFont);
  columnLayout->addWidget(heading_);
  // One page shown at a time, in a column that is as tall as that page: a
  // stack would be as tall as its tallest page, and a short page would keep
  // the tall one's scroll range.
  pages_ = new QWidget(column);
  pages_->setMaximumWidth(760);
  auto* pageColumn = new QVBoxLayout(pages_);
  pageColumn->setContentsMargins(0, 0, 0, 0);
  // A braced list runs its calls from left to right, so pageList_ gets the pages in the order of
  // kSections and showPage can use the section's value as an index.
  for (QWidget* page : {buildRecordingPage(), buildCodexPage(), buildAppearancePage(), buildAboutPage(),
                        buildAccountPage()}) {
    page->setParent(pages_);
    // A page not hidden explicitly would appear together with its parent, and all the pages would
    // stand one below the other. The first render shows the one that is wanted.
    page->hide();
    pageColumn->addWidget(page);
    pageList_.push_back(page);
  }
  // As wide as the column allows, up to 760, from the leading edge.
  pages_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  columnLayout->addWidget(pages_);
  // Takes the height a short page leaves over, so the page stays at the top instead of being
  // spread out.
  columnLayout->addStretch(1);
  content_->setWidget(column);
  root->addWidget(content_, 1);

  // Other phases are ignored because render reads the values back from settings_, and before a
  // change is done it would show the old ones.
  settingsObserver_ = settings_.addObserver([this](AppSettings::Property, AppSettings::Phase phase) {
    if (phase == AppSettings::Phase::didChange) render();
  });
  // These callbacks, like the one above, capture this, so the destructor has to clear them.
  state_.environment().microphoneDevices.setObserver([this] { render(); });
  state_.environment().summaryAccess.setObserver([this] { render(); });
  applyPalette(palette_);
}

SettingsView::~SettingsView() {
  // The observers go first, so that no change reported from here on renders into widgets that are
  // being destroyed.
  settingsObserver_.reset();
  state_.environment().microphoneDevices.setObserver(nullptr);
  state_.environment().summaryAccess.setObserver(nullptr);
  // Made without a parent, so it is deleted by hand. It has to go here, while the view still
  // exists, because the recording notice inside it was given a reference to this view.
  delete titleBarItems_;
}

QAbstractButton* SettingsView::sectionRow(SettingsSection section) const {
  // Right only while the rows were added in the order of the enum's values, as kSections lists
  // them.
  return sectionRows_[static_cast<std::size_t>(section)];
}

// Null while shownPage_ is negative, meaning no page was shown yet; the first render, at the end
// of the constructor, gives it an index.
QWidget* SettingsView::currentPage() const {
  return shownPage_ < 0 ? nullptr : pageList_[static_cast<std::size_t>(shownPage_)];
}

// Makes the widgets and connects them, mostly without texts or values, which renderRecordingPage
// sets on each render. The order of the calls is the order of the rows on the screen.
QWidget* SettingsView::buildRecordingPage() {
  auto* page = new QWidget;
  page->setObjectName("settings.page.recording");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(24);

  auto* noticeCard = new SettingsCard(page);
  // The build functions put their cards into cards_, from which applyPalette colours them; a card
  // left out would keep the colours its constructor took from the widget's palette.
  cards_.push_back(noticeCard);
  // Kept besides the label so that render can hide the card as a whole; hiding only the text would
  // leave an empty frame while nothing is recorded.
  activeRecordingCard_ = noticeCard;
  auto* noticeLayout = new QVBoxLayout(noticeCard);
  noticeLayout->setContentsMargins(10, 10, 10, 10);
  activeRecordingNotice_ = new QLabel(noticeCard);
  activeRecordingNotice_->setObjectName("settings.recording.activeNotice");
  activeRecordingNotice_->setWordWrap(true);
  QFont small = activeRecordingNotice_->font();
  small.setPointSizeF(12);
  activeRecordingNotice_->setFont(small);
  noticeLayout->addWidget(activeRecordingNotice_);
  stack->addWidget(noticeCard);

  auto* card = new SettingsCard(page);
  cards_.push_back(card);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  microphone_ = new QComboBox;
  microphone_->setObjectName("settings.recording.microphone");
  microphoneLabel_ = addFieldRow(rows, card, microphone_);
  QObject::connect(microphone_, &QComboBox::activated, this, [this](int index) {
    if (rendering_) return;
    // The combo box gives only an index, so the options are built again by the function render
    // fills the list with, and the index picks the selection from them. The range check below
    // covers a list that has become shorter since it was shown.
    auto options = microphoneOptions(settings_.microphoneSelection(), state_.environment().microphoneDevices.devices(),
                                     state_.settings().strings());
    if (index >= 0 && static_cast<std::size_t>(index) < options.size()) {
      settings_.setMicrophoneSelection(options[static_cast<std::size_t>(index)].selection);
    }
  });
  rows->addWidget(divider(card));
  recordLanguage_ = new QComboBox;
  recordLanguage_->setObjectName("settings.recording.language");
  recordLanguageLabel_ = addFieldRow(rows, card, recordLanguage_);
  QObject::connect(recordLanguage_, &QComboBox::activated, this, [this](int index) {
    if (rendering_) return;
    // Same approach as for the microphone: the index is turned back into a value through the list
    // render shows, in the same order.
    auto options = recordLanguageOptions(state_.settings().strings());
    if (index >= 0 && static_cast<std::size_t>(index) < options.size()) {
      settings_.setRecordLanguage(options[static_cast<std::size_t>(index)].value);
    }
  });
  rows->addWidget(divider(card));
  zoomReminder_ = addToggleRow(rows, card, "settings.recording.zoomReminder");
  // Needs no check of rendering_: render changes the toggles through setChecked, which blocks this
  // signal. The same holds for the other toggles on these pages.
  QObject::connect(zoomReminder_, &QCheckBox::toggled, this,
                   [this](bool on) { settings_.setZoomRecordingRemindersEnabled(on); });
  rows->addWidget(divider(card));
  format_ = new QComboBox;
  format_->setObjectName("settings.transcription.format");
  formatLabel_ = addFieldRow(rows, card, format_);
  QObject::connect(format_, &QComboBox::activated, this, [this](int index) {
    if (rendering_) return;
    // The picker keeps the timecodes; the switch keeps the layout.
    settings_.setTranscriptLayout(index == 0 ? TranscriptLayout::paragraphs : TranscriptLayout::shortUtterances);
  });
  rows->addWidget(divider(card));
  timecodes_ = addToggleRow(rows, card, "settings.transcription.timecodes");
  QObject::connect(timecodes_, &QCheckBox::toggled, this,
                   [this](bool on) { settings_.setTranscriptTimecodesEnabled(on); });
  rows->addWidget(divider(card));
  deleteAudio_ = addToggleRow(rows, card, "settings.recording.deleteAudio");
  QObject::connect(deleteAudio_, &QCheckBox::toggled, this,
                   [this](bool on) { settings_.setDeleteAudioAfterTranscription(on); });
  deleteAudioCaption_ = settingsCaption(card);
  deleteAudioCaption_->setContentsMargins(16, 0, 16, 8);
  rows->addWidget(deleteAudioCaption_);
  rows->addWidget(divider(card));
  meetingTitle_ = addToggleRow(rows, card, "settings.recording.meetingTitle");
  // Runs for a user's change only. When render shows the toggle off for want of a summary service,
  // neither the preference nor the pending titles are touched.
  QObject::connect(meetingTitle_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.setGeneratesMeetingTitles(on);
    // Turning titles off stops the pending ones; turning them on starts nothing.
    if (!on) state_.environment().titleCompletions.refreshCompletions();
  });
  rows->addWidget(divider(card));
  summaryAutogeneration_ = addToggleRow(rows, card, "settings.summary.autogeneration");
  QObject::connect(summaryAutogeneration_, &QCheckBox::toggled, this,
                   [this](bool on) { settings_.setIsSummaryAutogenerationEnabled(on); });
  // Gives the reason the two toggles above are disabled; render shows it only when there is no
  // summary service.
  summaryServiceCaption_ = settingsCaption(card);
  summaryServiceCaption_->setObjectName("settings.summary.not-set-up");
  summaryServiceCaption_->setContentsMargins(16, 0, 16, 8);
  rows->addWidget(summaryServiceCaption_);
  stack->addWidget(card);

  // The records directory row.
  auto* pathCard = new SettingsCard(page, false);
  // Has no border but is still filled from the palette, so it belongs in cards_ like the others.
  cards_.push_back(pathCard);
  pathRow_ = pathCard;
  pathRow_->setObjectName("settings.materials");
  auto* pathLayout = new QHBoxLayout(pathRow_);
  pathLayout->setContentsMargins(16, 16, 16, 16);
  pathLayout->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  pathTitle_ = new QLabel(pathRow_);
  QFont semibold = pathTitle_->font();
  semibold.setWeight(QFont::DemiBold);
  pathTitle_->setFont(semibold);
  texts->addWidget(pathTitle_);
  path_ = new QLabel(pathRow_);
  path_->setObjectName("settings.materials.path");
  path_->setWordWrap(true);
  // Lets a user select a part of the path, where the copy button takes the whole of it.
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(path_);
  pathLayout->addLayout(texts, 1);
  auto* pathButtons = new QVBoxLayout;
  pathButtons->setSpacing(8);
  openPath_ = new QPushButton(pathRow_);
  openPath_->setObjectName("settings-open-path");
  copyPath_ = new QPushButton(pathRow_);
  copyPath_->setObjectName("settings-copy-path");
  pathButtons->addWidget(openPath_);
  pathButtons->addWidget(copyPath_);
  pathLayout->addLayout(pathButtons);
  QObject::connect(copyPath_, &QAbstractButton::clicked, this, [this] {
    // The plain path, as shown: a space stays a space.
    AppPasteboard().copy(path_->text());
  });
  QObject::connect(openPath_, &QAbstractButton::clicked, this, [this] {
    // Taken as a pointer to the environment's workspace, so that the task below can capture it
    // without capturing the view.
    DesktopWorkspace* workspace = &state_.environment().desktopWorkspace;
    // Render disables the button in this case; the check covers a click that comes before the next
    // render.
    if (!workspace->isOffered()) return;
    const FileURL root = state_.environment().dataRoot;
    // The task captures the workspace pointer and copies of the two paths, but not this:
    // cancelling does not end a task at once, so it may still be running when the view is gone.
    // Through reveal_, another click cancels a reveal that is still under way, and so does the end
    // of the view.
    reveal_.start(spawn(TaskPriority::userInitiated, MainActor::executor(),
                        [workspace, root,
                         directory = AppPaths::recordsDirectory(root)]() -> Task<void> {
                          // The URL that comes back is dropped, as the page has nothing to show
                          // for it.
                          Task<std::optional<FileURL>> revealing = revealDirectory(directory, root, *workspace);
                          (void)co_await std::move(revealing);
                        }));
  });
  stack->addWidget(pathRow_);

  // The view exists only where model resources are offered, which is why applyPalette and
  // renderRecordingPage test modelResources_ before using it.
  if (state_.environment().modelResources->isOffered()) {
    modelResources_ = new ModelResourceSettingsView(state_.environment().modelResources, shownModelConfiguration(),
                                                    state_.settings().strings(), page);
    stack->addWidget(modelResources_);
  }
  return page;
}

// After this, render passes the plug-in view nothing but new strings. Whether the card is visible
// is decided once, here, and not looked at again by render.
QWidget* SettingsView::buildCodexPage() {
  auto* page = new QWidget;
  page->setObjectName("settings.page.codex");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* card = new SettingsCard(page);
  cards_.push_back(card);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(0, 0, 0, 0);
  plugin_ = new CodexPluginAccessView(state_.environment().codexPluginConnection, CodexPluginPlacement::settings,
                                      state_.settings().strings(), card);
  inside->addWidget(plugin_);
  // Without the plug-in the view draws nothing, and so does its card.
  card->setVisible(state_.environment().codexPluginConnection.isOffered());
  stack->addWidget(card);
  stack->addStretch(1);
  return page;
}

QWidget* SettingsView::buildAppearancePage() {
  auto* page = new QWidget;
  page->setObjectName("settings.page.appearance");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* card = new SettingsCard(page);
  cards_.push_back(card);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  theme_ = new QComboBox;
  theme_->setObjectName("settings.appearance.theme");
  themeLabel_ = addFieldRow(rows, card, theme_);
  QObject::connect(theme_, &QComboBox::activated, this, [this](int index) {
    if (rendering_) return;
    // Must be in the order of the enum's values, because render uses the theme's value as the
    // index to show. Choosing entry 2 stores dark, and dark has to come back as entry 2.
    static constexpr AppTheme kThemes[] = {AppTheme::system, AppTheme::light, AppTheme::dark};
    if (index >= 0 && index < 3) settings_.setAppearanceTheme(kThemes[index]);
  });
  rows->addWidget(divider(card));
  language_ = new QComboBox;
  language_->setObjectName("settings.appearance.language");
  languageLabel_ = addFieldRow(rows, card, language_);
  QObject::connect(language_, &QComboBox::activated, this, [this](int index) {
    if (rendering_ || index < 0) return;
    // The language tag travels as the entry's data, put there by renderAppearancePage, so this
    // does not depend on the order of the list.
    writeLanguageCode(language_->itemData(index).toString().toStdString());
  });
  rows->addWidget(divider(card));
  floatingIndicator_ = addToggleRow(rows, card, "settings.appearance.floatingRecordingIndicator");
  QObject::connect(floatingIndicator_, &QCheckBox::toggled, this,
                   [this](bool on) { settings_.setShowsFloatingRecordingIndicator(on); });
  stack->addWidget(card);
  stack->addStretch(1);
  return page;
}

QWidget* SettingsView::buildAboutPage() {
  auto* page = new QWidget;
  page->setObjectName("settings.page.about");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(16);
  aboutName_ = new QLabel(page);
  QFont nameFont = aboutName_->font();
  nameFont.setPointSizeF(15);
  nameFont.setWeight(QFont::Medium);
  aboutName_->setFont(nameFont);
  stack->addWidget(aboutName_);
  aboutVersion_ = new QLabel(page);
  aboutVersion_->setObjectName("settings.about.version");
  stack->addWidget(aboutVersion_);
  website_ = new QLabel(page);
  website_->setObjectName("settings.about.website");
  // Qt opens the link in the browser itself, so no handler is connected. The interaction flags on
  // the next line make the link work by keyboard as well as by mouse.
  website_->setOpenExternalLinks(true);
  website_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  stack->addWidget(website_);
  auto* contactRow = new QHBoxLayout;
  contactRow->setSpacing(8);
  contactLabel_ = new QLabel(page);
  contactLabel_->setWordWrap(true);
  contactRow->addWidget(contactLabel_, 1);
  contact_ = new QPushButton(page);
  contact_->setObjectName("settings.about.contact");
  QObject::connect(contact_, &QAbstractButton::clicked, this, [this] { state_.feedback().openFeedbackForm(); });
  contactRow->addWidget(contact_);
  stack->addLayout(contactRow);
  // Why a control of a service the build does not name stays disabled.
  feedbackNotSetUp_ = settingsCaption(page);
  feedbackNotSetUp_->setObjectName("settings.about.feedback-not-set-up");
  stack->addWidget(feedbackNotSetUp_);
  stack->addWidget(divider(page));
  automaticUpdates_ = new QCheckBox(page);
  automaticUpdates_->setObjectName("updates.automatic");
  // Runs for a user's change only: the off state that render shows when there is no update feed
  // reaches neither the stored preference nor the update checks.
  QObject::connect(automaticUpdates_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.setAutomaticUpdatesEnabled(on);
    // Without an update coordinator the preference is all there is.
    state_.environment().updateChecks.setAutomaticChecksEnabled(on);
  });
  stack->addWidget(automaticUpdates_);
  updateExplanation_ = settingsCaption(page);
  stack->addWidget(updateExplanation_);
  updateSchedule_ = settingsCaption(page);
  updateSchedule_->setObjectName("updates.schedule");
  stack->addWidget(updateSchedule_);
  updateControls_ = new UpdateControls(state_.environment().updates, state_.settings().strings(), page);
  stack->addWidget(updateControls_);
  updatesNotSetUp_ = settingsCaption(page);
  updatesNotSetUp_->setObjectName("updates.not-set-up");
  stack->addWidget(updatesNotSetUp_);
  stack->addStretch(1);
  return page;
}

// Holds labels and a divider only, with nothing to click, so no signal is connected.
// renderAccountPage fills it from the summary access state.
QWidget* SettingsView::buildAccountPage() {
  auto* page = new QWidget;
  page->setObjectName("settings.page.account");
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(16);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(12);
  accountSymbol_ = new QLabel(page);
  statusRow->addWidget(accountSymbol_);
  accountStatus_ = new QLabel(page);
  accountStatus_->setObjectName("settings.account.status");
  QFont medium = accountStatus_->font();
  medium.setWeight(QFont::Medium);
  accountStatus_->setFont(medium);
  statusRow->addWidget(accountStatus_, 1);
  stack->addLayout(statusRow);
  accountError_ = new QLabel(page);
  accountError_->setWordWrap(true);
  stack->addWidget(accountError_);
  stack->addWidget(divider(page));
  accountHint_ = settingsCaption(page);
  stack->addWidget(accountHint_);
  stack->addStretch(1);
  return page;
}

// Needs the pages, cards and title-bar items to exist, so the constructor calls it last. palette_
// is stored before anything else because the lines below, and render, take their colours from it.
void SettingsView::applyPalette(const AppPalette& palette) {
  palette_ = palette;
  QPalette window = this->palette();
  // This role fills the background of the screen and, as child widgets inherit it, of the sidebar
  // too; both were set to fill themselves in the constructor.
  window.setColor(QPalette::Window, palette_.window());
  setPalette(window);
  for (SettingsCard* card : cards_) card->setColors(palette_.document(), palette_.separator());
  if (modelResources_) modelResources_->applyPalette(palette_);
  powerSaving_->setSymbolColor(palette_.primaryText());
  recordingNotice_->setPalette(palette_);
  // Icons and caption colours are made from palette_ during a render, so without this call they
  // would keep the old colours until something else changed.
  render();
}

// A configuration the screen was opened for wins. Without one, the engine now in effect is paired
// with a fixed model for each of the two model types, so the model view has a complete selection
// in either case.
ModelResourceConfiguration SettingsView::shownModelConfiguration() const {
  if (const auto& configuration = state_.settings().settingsModelConfiguration()) return *configuration;
  return ModelResourceConfiguration(settings_.effectiveFullAudioTranscriptionEngineID(), WhisperModel::largeV3TurboF16,
                                    LomarindModel::largeV3TurboF16);
}

// Empty when no language code is stored. The key must be the same as in writeLanguageCode, or a
// choice would be saved and not found again.
std::optional<std::string> SettingsView::storedLanguageCode() const {
  return settings_.userDefaults().textValue("appLanguage");
}

void SettingsView::writeLanguageCode(const std::string& code) {
  // The one preferences store the settings use; the window derives the
  // interface language from it.
  settings_.userDefaults().setText("appLanguage", code);
  // Comes after the write: the window works out the language from the store, and told any earlier
  // it would find the old code.
  state_.settings().interfaceLanguagePreferenceChanged();
}

// Takes no hint of what changed and goes over the whole screen, hidden pages included, so a page
// is up to date the moment it is shown. Running often is expected, which is why the helpers above
// leave alone what is already right.
void SettingsView::render() {
  // A change reported while a render is running does not start a second one inside it; that call
  // is dropped, not queued.
  if (rendering_) return;
  rendering_ = true;
  // Taken once and passed on, so the texts set from it in one render are all in one language.
  const AppStrings strings = state_.settings().strings();
  const SettingsSection section = state_.settings().settingsSectionBinding();

  back_->setText(qtText(strings, StringKey::settingsBackToRecords));
  back_->setIcon(symbolIcon("chevron.backward", palette_.primaryText()));
  for (SettingsSection each : kSections) {
    QPushButton* row = sectionRows_[static_cast<std::size_t>(each)];
    const bool selected = each == section;
    row->setText(qtText(strings, titleKey(each)));
    row->setIcon(symbolIcon(symbolName(each), palette_.primaryText()));
    {
      // Checking a row sends toggled, which for a user's click sets the section and with it
      // forgets the model configuration the screen was opened for. A render must not do that.
      QSignalBlocker block(row);
      row->setChecked(selected);
    }
    // Together with the automatic fill below, gives the selected row a raised background and
    // leaves the others without one.
    QPalette pal = row->palette();
    pal.setColor(QPalette::Button, selected ? palette_.raised() : QColor(Qt::transparent));
    row->setPalette(pal);
    row->setAutoFillBackground(selected);
  }
  heading_->setText(qtText(strings, titleKey(section)));
  // Only when the section changed: showPage scrolls to the top, and a render caused by a toggle
  // further down the page would otherwise throw the user back there.
  if (shownPage_ != static_cast<int>(section)) showPage(static_cast<int>(section));

  renderRecordingPage(strings);
  plugin_->setStrings(strings);
  renderAppearancePage(strings);
  renderAboutPage(strings);
  renderAccountPage(strings);
  renderTitleBar(strings);
  rendering_ = false;
}

void SettingsView::showPage(int index) {
  // Each page opens at its top, not where the last one was scrolled to.
  for (std::size_t i = 0; i < pageList_.size(); ++i) pageList_[i]->setVisible(static_cast<int>(i) == index);
  shownPage_ = index;
  // Laid out at once rather than on a later pass of the event loop, so the column already has the
  // new page's height when the scroll bar is set to the top.
  if (QLayout* column = content_->widget()->layout()) column->activate();
  content_->verticalScrollBar()->setValue(0);
}

void SettingsView::renderRecordingPage(const AppStrings& strings) {
  // Hiding the card also gives its place back, so the page then starts with the settings
  // themselves.
  activeRecordingCard_->setVisible(state_.recording().activeRecording().has_value());
  activeRecordingNotice_->setText(qtText(strings, StringKey::settingsActiveRecordingNotice));

  microphoneLabel_->setText(qtText(strings, StringKey::microphoneField));
  const std::vector<SettingsMicrophoneDevice> devices = state_.environment().microphoneDevices.devices();
  // Used both to build the options and to find the chosen one among them, so the two agree.
  const MicrophoneSelection current = settings_.microphoneSelection();
  auto options = microphoneOptions(current, devices, strings);
  ComboOptions microphones;
  std::optional<std::size_t> chosenMicrophone;
  for (std::size_t i = 0; i < options.size(); ++i) {
    microphones.emplace_back(QString::fromStdString(options[i].label),
                             QString::fromStdString(options[i].selection.id()));
    // When no entry equals the stored selection, the index stays empty and setOptions shows the
    // first entry.
    if (options[i].selection == current) chosenMicrophone = i;
  }
  setOptions(microphone_, microphones, chosenMicrophone);
  // The list takes its accessible name from the label, so this has to follow the label's new text.
  tellName(microphone_, microphoneLabel_->text());

  recordLanguageLabel_->setText(qtText(strings, StringKey::recordLanguageField));
  auto languages = recordLanguageOptions(strings);
  ComboOptions recordLanguages;
  std::optional<std::size_t> chosenRecordLanguage;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    recordLanguages.emplace_back(QString::fromStdString(languages[i].label),
                                 QString::fromStdString(languages[i].value.rawValue()));
    if (languages[i].value == settings_.recordLanguage()) chosenRecordLanguage = i;
  }
  setOptions(recordLanguage_, recordLanguages, chosenRecordLanguage);
  tellName(recordLanguage_, recordLanguageLabel_->text());

  setToggleText(zoomReminder_, qtText(strings, StringKey::settingsZoomRecordingReminder));
  setChecked(zoomReminder_, settings_.zoomRecordingRemindersEnabled());
  formatLabel_->setText(qtText(strings, StringKey::transcriptFormatField));
  // The entries carry no value: their handler goes by position, 0 for paragraphs and anything else
  // for short utterances. The index passed at the end has to keep to that order.
  setOptions(format_,
             {{qtText(strings, StringKey::transcriptLayoutParagraphs), {}},
              {qtText(strings, StringKey::transcriptLayoutShortUtterances), {}}},
             settings_.transcriptLayout() == TranscriptLayout::paragraphs ? 0 : 1);
  format_->setToolTip(qtText(strings, StringKey::transcriptionSettingsFutureRecordsHint));
  tellName(format_, formatLabel_->text());
  setToggleText(timecodes_, qtText(strings, StringKey::transcriptTimecodesField));
  timecodes_->setToolTip(qtText(strings, StringKey::transcriptionSettingsFutureRecordsHint));
  setChecked(timecodes_, settings_.transcriptTimecodesEnabled());
  setToggleText(deleteAudio_, qtText(strings, StringKey::deleteAudioAfterTranscriptionField));
  deleteAudio_->setToolTip(qtText(strings, StringKey::deleteAudioAfterTranscriptionHelp));
  setChecked(deleteAudio_, settings_.deleteAudioAfterTranscription());
  // Repeats the tool tip's text on the page itself, followed by a note on the default, so that it
  // can be read without hovering.
  deleteAudioCaption_->setText(qtText(strings, StringKey::deleteAudioAfterTranscriptionHelp) + QLatin1Char(' ') +
                               qtText(strings, StringKey::deleteAudioAfterTranscriptionDefaultNote));
  colorText(deleteAudioCaption_, palette_.secondaryText());
  // Titles and automatic summaries are made by the summary service: without
  // one the two toggles could change nothing, so they are off and disabled
  // with the reason (the stored preferences stay).
  const SummaryAccessSource& summaryAccess = state_.environment().summaryAccess;
  const bool summaryService = summaryAccess.isOffered() && summaryAccess.accessState().isServiceSetUp;
  const QString noSummaryService = qtText(strings, StringKey::summaryAPINotConfigured);
  setToggleText(meetingTitle_, qtText(strings, StringKey::settingsGenerateMeetingTitle));
  // Off on the screen but not in the store: with titles stored as on and no service, false is
  // shown and setChecked keeps it from being written. The first render after the service is set up
  // shows the toggle on again.
  setChecked(meetingTitle_, summaryService && settings_.generatesMeetingTitles());
  setToggleText(summaryAutogeneration_, qtText(strings, StringKey::summaryAutogenerationEnabledField));
  setChecked(summaryAutogeneration_, summaryService && settings_.isSummaryAutogenerationEnabled());
  for (QCheckBox* toggle : {meetingTitle_, summaryAutogeneration_}) {
    toggle->setEnabled(summaryService);
    // With a service the text is empty, which also clears a reason given earlier. The tool tip
    // then serves as the accessible description, so the reason is not only there for a mouse.
    toggle->setToolTip(summaryService ? QString() : noSummaryService);
    tellDescription(toggle, toggle->toolTip());
  }
  summaryServiceCaption_->setVisible(!summaryService);
  summaryServiceCaption_->setText(noSummaryService);
  colorText(summaryServiceCaption_, palette_.secondaryText());

  pathTitle_->setText(qtText(strings, StringKey::recordsPath));
  // Worked out by the same function and from the same root as in the open button's handler, so the
  // path shown is the directory that gets opened.
  path_->setText(QString::fromStdString(AppPaths::recordsDirectory(state_.environment().dataRoot).fileSystemPath()));
  colorText(path_, palette_.secondaryText());
  tellName(pathRow_, pathTitle_->text());
  tellName(path_, path_->text());
  openPath_->setText(qtText(strings, StringKey::openInFileManager));
  openPath_->setEnabled(state_.environment().desktopWorkspace.isOffered());
  copyPath_->setText(qtText(strings, StringKey::copyPath));

  if (modelResources_) {
    modelResources_->setStrings(strings);
    // Details appear only while the screen is open for a certain model configuration. Choosing a
    // section in the sidebar forgets it, and the view then gets the selection made from the engine
    // in effect.
    modelResources_->setShowsResourceDetails(state_.settings().settingsModelConfiguration().has_value());
    modelResources_->setSelection(shownModelConfiguration());
  }
}

void SettingsView::renderAppearancePage(const AppStrings& strings) {
  themeLabel_->setText(qtText(strings, StringKey::settingsThemeField));
  // The index is the theme's enum value, so these three entries and the handler's kThemes must
  // both follow the order of the enum.
  setOptions(theme_,
             {{qtText(strings, StringKey::settingsThemeSystem), {}},
              {qtText(strings, StringKey::settingsThemeLight), {}},
              {qtText(strings, StringKey::settingsThemeDark), {}}},
             static_cast<std::size_t>(settings_.appearanceTheme()));
  tellName(theme_, themeLabel_->text());

  languageLabel_->setText(qtText(strings, StringKey::settingsLanguageField));
  // The stored code may be missing, so it is first turned into a tag that can be compared with
  // those of the options.
  const std::string selected = interfaceLanguageSelection(storedLanguageCode());
  ComboOptions interfaceLanguages;
  std::optional<std::size_t> chosenLanguage;
  for (const InterfaceLanguageOption& option :
       interfaceLanguageOptions(state_.settings().automaticLanguage(), strings)) {
    // Read before the entry is added, the size is the index the entry is about to get: for the
    // third option it is 2.
    if (option.tag == selected) chosenLanguage = interfaceLanguages.size();
    interfaceLanguages.emplace_back(QString::fromStdString(option.label), QString::fromStdString(option.tag));
  }
  setOptions(language_, interfaceLanguages, chosenLanguage);
  tellName(language_, languageLabel_->text());
  setToggleText(floatingIndicator_, qtText(strings, StringKey::settingsFloatingRecordingIndicator));
  setChecked(floatingIndicator_, settings_.showsFloatingRecordingIndicator());
}

void SettingsView::renderAboutPage(const AppStrings& strings) {
  const Bundle& bundle = state_.environment().bundle;
  const AboutValues about = aboutValues(bundle, strings);
  aboutName_->setText(QString::fromStdString(about.name));
  aboutVersion_->setText(QString::fromStdString(about.version));
  colorText(aboutVersion_, palette_.secondaryText());
  // The label shows this as HTML, so the translated text is escaped; a < or & in a translation
  // would otherwise be read as markup.
  website_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(QString::fromUtf8(kWebsiteAddress), qtText(strings, StringKey::aboutWebsite).toHtmlEscaped()));
  tellName(website_, qtText(strings, StringKey::aboutWebsite));
  contactLabel_->setText(qtText(strings, StringKey::aboutContactLabel));
  contact_->setText(qtText(strings, StringKey::feedbackTitle));
  // The button's state, its tool tip and the caption below all go by the same question, so a
  // disabled button comes with its reason.
  contact_->setEnabled(state_.feedback().canOpenFeedbackForm());
  contact_->setToolTip(state_.feedback().canOpenFeedbackForm() ? QString()
                                                               : qtText(strings, StringKey::feedbackNotSetUp));
  feedbackNotSetUp_->setText(qtText(strings, StringKey::feedbackNotSetUp));
  feedbackNotSetUp_->setVisible(!state_.feedback().canOpenFeedbackForm());
  colorText(feedbackNotSetUp_, palette_.secondaryText());
  // Without a feed nothing is checked or installed: the toggle could change
  // nothing, so it is off and disabled with the reason, and the texts about
  // checking and installing are not shown.
  const bool hasFeed = state_.environment().hasUpdateFeed;
  updatesNotSetUp_->setText(qtText(strings, StringKey::updatesNotSetUp));
  updatesNotSetUp_->setVisible(!hasFeed);
  colorText(updatesNotSetUp_, palette_.secondaryText());
  automaticUpdates_->setText(qtText(strings, StringKey::updateAutomatic));
  automaticUpdates_->setEnabled(hasFeed);
  automaticUpdates_->setToolTip(hasFeed ? QString() : qtText(strings, StringKey::updatesNotSetUp));
  tellDescription(automaticUpdates_, automaticUpdates_->toolTip());
  // The stored preference is left as it is: with it on and no feed the toggle shows off, and it
  // shows on again once there is a feed.
  setChecked(automaticUpdates_, hasFeed && settings_.automaticUpdatesEnabled());
  updateExplanation_->setVisible(hasFeed);
  updateExplanation_->setText(qtText(strings, StringKey::updateExplanation));
  colorText(updateExplanation_, palette_.secondaryText());
  updateSchedule_->setVisible(hasFeed);
  // Goes by the stored preference, not by the toggle. The two can differ when there is no feed,
  // but this line is hidden then.
  updateSchedule_->setText(
      qtText(strings, settings_.automaticUpdatesEnabled() ? StringKey::updateScheduleOn : StringKey::updateScheduleOff));
  colorText(updateSchedule_, palette_.secondaryText());
  updateControls_->setStrings(strings);
}

void SettingsView::renderAccountPage(const AppStrings& strings) {
  const SummaryAccessState access = state_.environment().summaryAccess.accessState();
  accountSymbol_->setPixmap(symbolIcon("person.crop.circle", palette_.secondaryText()).pixmap(24, 24));
  accountStatus_->setText(qtText(strings, accountStatusKey(access)));
  const std::optional<StringKey> error = accountErrorKey(access);
  accountError_->setVisible(error.has_value());
  // Without an error the label keeps its last text, which does not show because the label was
  // hidden just above.
  if (error) accountError_->setText(qtText(strings, *error));
  colorText(accountError_, palette_.error());
  accountHint_->setText(qtText(strings, StringKey::settingsAccountLocalUseHint));
  colorText(accountHint_, palette_.secondaryText());
}

// Passes the request to the recording part of the window's state; the view changes nothing itself.
void SettingsView::returnToRecording() { state_.recording().returnToRecording(); }

void SettingsView::renderTitleBar(const AppStrings& strings) {
  const bool notice = state_.recording().recordingTitlebarNotice().has_value();
  const bool updateReady = state_.environment().updateChecks.isUpdateReadyToOffer();
  // These items are outside this view's tree, so hiding the view does not hide them. They need a
  // check of their own that a settings section is open, besides a reason to be shown: the inputs
  // are a recording notice, an update ready to offer and running on battery.
  titleBarItems_->setVisible(state_.settings().settingsSection().has_value() &&
                             settingsShowsTitleBarItems(notice, updateReady, settings_.isOnBatteryPower()));
  // Content is set only when there is a recording to describe, and before the notice is made
  // visible. Without one the old content stays in the widget, which the line after this block
  // hides.
  if (const std::optional<ActiveRecording> shown = state_.recording().recordingTitlebarNotice()) {
    recordingNotice_->setContent(shown->id, shown->state, strings);
  }
  recordingNotice_->setVisible(notice);
  powerSaving_->setStrings(strings);
}

}  // namespace korvello
