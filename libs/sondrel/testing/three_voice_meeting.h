// The piper meeting of three voices that the offline diarizer's real-speech
// test and the diarization peak benchmark speak: turns of 5 to 15 s, every
// second one starting 0.4 s before the one before it ends.
#pragma once

#include <string_view>

namespace sondrel::testing {

// A JSON script held in a raw string, so its quotes need no C++ escapes, but a closing parenthesis
// followed by a quote inside a text would end the literal. Each turn's "voice" must be a key of
// "voices", which gives the model path and the side: one voice is on the microphone, the other two
// share "others". The twelve turns give each voice four, and no voice follows itself, so every
// turn boundary is also a change of speaker. Edits to the texts change the turn lengths, and
// reordering can break that alternation. The view refers to static storage and stays valid for the
// whole program.
inline constexpr std::string_view kThreeVoiceMeetingScript = R"({"overlap": 0.4, "pause": 0.8, "voices": {
  "linda": {"model": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", "side": "microphone"},
  "john": {"model": "en/en_US/john/medium/en_US-john-medium.onnx", "side": "others"},
  "cori": {"model": "en/en_GB/cori/high/en_GB-cori-high.onnx", "side": "others"}},
 "turns": [
  {"voice": "linda", "text": "Let us begin with the delivery schedule, because the warehouse asked for an answer by Friday. They need to plan the loading bays for the whole week."},
  {"voice": "john", "text": "The trucks can leave on Tuesday if the packaging arrives in time, which I still doubt. Last month the boxes came three days late, and nobody told us why."},
  {"voice": "cori", "text": "I called the supplier this morning. They promised the boxes for Monday afternoon, and this time they sounded sure. They even offered a discount for the last delay."},
  {"voice": "linda", "text": "Then Tuesday it is. Who tells the drivers, and who updates the shared calendar for the whole team?"},
  {"voice": "cori", "text": "I will write to the drivers today and put the new dates in the calendar tonight, together with the addresses of the three stores."},
  {"voice": "john", "text": "Please add the phone number of the warehouse manager as well. The drivers always ask me for it, usually at six in the morning."},
  {"voice": "linda", "text": "Thank you both. The second point is the budget for the spring fair, which grew again last month. We are now well above what the board approved in January."},
  {"voice": "cori", "text": "Most of that growth is the stage. The rental company raised its price by almost a third, and they want the whole amount before the fair."},
  {"voice": "john", "text": "We could borrow the school's stage instead. It is smaller, but nobody in the audience would notice, and the caretaker offered to help us carry it."},
  {"voice": "linda", "text": "Good idea. John, could you ask the headmaster about it before our next meeting? I would like to tell the board that the budget holds again."},
  {"voice": "john", "text": "Of course. I see her on Wednesday anyway, at the parents' evening, and I will send you her answer the same night."},
  {"voice": "cori", "text": "And I will cancel the rental once we have her answer in writing. Until then I keep our booking, just in case."}
 ]})";

}  // namespace sondrel::testing
