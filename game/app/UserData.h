// The user's total score across matches, kept in a small text file in the
// user's data folder: "Name=<name>" on the first line, "Score=<n>" on the second.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace UserData {

// Files longer than this are refused unread.
constexpr size_t MAX_FILE_SIZE = 4096;

// $XDG_DATA_HOME/wyx/userdata.txt, else $HOME/.local/share/wyx/userdata.txt;
// empty when neither variable is set (or set empty).
std::string GetPath();
// The score of a file's text: false (score untouched) for a text longer than
// MAX_FILE_SIZE, without a "Score=" line, or whose value is not a whole
// decimal int32 (an optional '-', then digits, then at most spaces and line ends).
bool ParseScore(std::string_view text, int32_t* score);
// The file's text for name and score; CR and LF are taken out of the name.
std::string Format(std::string_view name, int32_t score);
// Reads the total score from path: false with a logged error when the file
// cannot be read or its content is bad; total is then kept. A bad file is
// renamed to "<path>.damaged" (or "-2", "-3"... when taken) before any new
// score is written; one that cannot be renamed is never written over.
bool Read(const std::string& path, int32_t* total);
// Writes name and total to path through a temporary file renamed into place
// (ReplaceFile, so saves from several processes take turns): on a failure the
// old file stays and an error is logged. False, writing nothing, for a bad
// file Read could not set aside.
bool Write(const std::string& path, std::string_view name, int32_t total);

}  // namespace UserData
