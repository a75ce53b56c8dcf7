// What a full disk left of the work it stopped, which decides what the user
// is told is kept and what to do. Every road that meets a full disk
// (`isOutOfSpace` of core/out_of_space.h) names its outcome and shows
// `AppStrings::diskFull`, so that the text always begins the same way and
// never asks to try again later. Plain value.
#pragma once

namespace korvello {

enum class DiskFullOutcome {
  recordingSaved,      // a recording stopped; its audio until then is the record's
  recordingKept,       // a recording stopped; its audio is kept but not yet the record's
  nothingRecorded,     // a recording stopped before any audio was written
  importNotDone,       // an import made nothing and left the chosen file alone
  modelNotInstalled,   // a model installation stopped
  transcriptNotSaved,  // a transcription (its transcript, or its progress) was not saved
  modelNotChecked,     // the check of the installed model could not write what it needs
  libraryNotOpened,    // start-up could not open the library
  changesNotSaved,     // an edit (a title, notes, a summary, a transcript) was not saved
};

}  // namespace korvello
