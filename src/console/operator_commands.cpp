#include "console/operator_commands.h"

namespace parlowen {

void OperatorSend(Server&, Channel, std::string_view, int, int) {}
std::string KickQuestion(std::string_view entry_text) {
  return "Why do you want to kick " + std::string(entry_text) + "?";
}
std::string BanQuestion(int selected_index) {
  return "Why do you want to ban " + std::to_string(selected_index) + "?";
}
std::string PointsQuestion() {
  return "What would you like to change the score to?";
}
std::string AboutText() {
  return "Parlowen";
}
void OperatorKick(Server&, int, std::string_view) {}
void OperatorBan(Server&, int, std::string_view) {}
void OperatorAddPoints(Server&, std::string_view, std::string_view) {}

}  // namespace parlowen
