/*
 * Formats log lines and chat pane snapshots and hands them to the store writer, so the calling
 * thread does no file writing itself. Append builds its line in the reused buffer line_ and looks
 * up the path in paths_. SaveSnapshot copies the panes and queues a task that calls
 * SavePaneSnapshot, which creates the dated folder and writes one file per pane.
 */
#include "store/event_log.h"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/ini.h"
#include "core/posix_file.h"
#include "core/text.h"
#include "store/store_writer.h"

namespace parlowen {

const std::string& EventLog::PathOf(std::string_view file_name) {
  for (const auto& [name, path] : paths_) {
    if (name == file_name) return path;
  }
  // Growing the vector can move the stored strings, so a returned reference holds only until a new
  // file name is added; Append uses it at once.
  return paths_.emplace_back(std::string(file_name), folder_.Path(file_name).native()).second;
}

void EventLog::Append(const LocalTime& now, std::string_view text, std::string_view file_name) {
  // A missing file is made but never a missing folder: then the line is lost, as is a line the
  // disk has no room for.
  line_.assign(TimeOfDayText(now)).append(": ");
  // Marks the end of the time prefix, so the loop below cleans just the event text, and the
  // closing CR LF is added after it.
  const std::size_t start = line_.size();
  line_.append(text);
  for (std::size_t i = start; i < line_.size(); ++i) {
    if (line_[i] == '\r' || line_[i] == '\n') line_[i] = ' ';
  }
  line_.append("\r\n");
  writer_.AppendLine(PathOf(file_name), line_, 0644);
}

void EventLog::SaveSnapshot(const LocalTime& now, std::span<const PaneFile> panes,
                            std::function<void(const Status&)> done) {
  struct Copy {
    std::string file_name, text;
  };
  // The panes hold views into the caller's text, which may be gone when the task runs, so the task
  // owns copies and rebuilds the views from them.
  std::vector<Copy> copies;
  copies.reserve(panes.size());
  std::size_t texts = 0;
  for (const PaneFile& pane : panes) {
    copies.push_back({std::string(pane.file_name), std::string(pane.text)});
    texts += sizeof(Copy) + StoreWriter::TextCost(copies.back().file_name) +
             StoreWriter::TextCost(copies.back().text);
  }
  // Shared because both the queued task and the refusal branch below need the callback; moving it
  // into the task would leave nothing to call when the queue refuses.
  auto finish = std::make_shared<std::function<void(const Status&)>>(std::move(done));
  if (!writer_.TryQueue(
          {},
          [folder = folder_, now, copies = std::move(copies), finish] {
            std::vector<PaneFile> views;
            views.reserve(copies.size());
            for (const Copy& copy : copies) views.push_back({copy.file_name, copy.text});
            Status saved = SavePaneSnapshot(folder, now, views);
            if (*finish) (*finish)(saved);
          },
          StoreWriter::CostOf(texts))) {
    if (*finish) (*finish)(Status::Error("the store writer's backlog is full"));
  }
}

std::string ReplaceFirst(std::string_view text, std::string_view searched,
                         std::string_view replacement, int width) {
  if (searched.empty() || width < 0) return std::string(text);
  // The position found in the upper-case copy is applied to the original text, so ToUpper has to
  // leave each character at its offset.
  std::size_t at = ToUpper(text).find(ToUpper(searched));
  if (at == std::string::npos || at + static_cast<std::size_t>(width) > text.size()) {
    return std::string(text);
  }
  std::string out(text.substr(0, at));
  out += replacement;
  out += text.substr(at + static_cast<std::size_t>(width));
  return out;
}

namespace {

std::string SeparatorsReplaced(std::string text, std::string_view separator) {
  // Each pass replaces the first separator left: "12:34:56" becomes "12.34:56", then "12.34.56",
  // and the third pass finds none and changes nothing.
  for (int i = 0; i < 3; ++i) text = ReplaceFirst(text, separator, ".", 1);
  return text;
}

}  // namespace

Status SavePaneSnapshot(const DataFolder& data, const LocalTime& now,
                        std::span<const PaneFile> panes) {
  // One reading of the clock names both folders, so a save at midnight cannot pair one day's
  // date with the next day's time.
  const std::string time_text = SeparatorsReplaced(TimeOfDayText(now), ":");
  const std::string date_text = SeparatorsReplaced(ShortDateText(now), "/");

  const std::filesystem::path folder = data.Path(kLogsFolder) / date_text / time_text;
  const std::error_code error = MakeFolders(folder);
  if (error) return Status::Error("cannot create " + folder.string() + ": " + error.message());

  Status result = Status::Ok();
  for (const PaneFile& pane : panes) {
    Status s = ReplaceFileAtomically(folder / pane.file_name, std::string(pane.text) + "\r\n");
    // Keeps the first failure; later ones do not overwrite it.
    if (!s && result) result = s;  // the other panes are still written
  }
  return result;
}

}  // namespace parlowen
