#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <filesystem>

// The status light's pictures and the window's own icon, drawn in code so that the program needs
// no picture files of its own. Qt thread only (they paint with QPainter).
namespace parlowen::window {

inline constexpr const char* kGreenLightFile = "greenlight.ico";
inline constexpr const char* kRedLightFile = "redlight.ico";

// A round light, green or red, on a transparent square of `size` pixels.
QImage DrawLight(bool green, int size = 32);

// The window's icon, also shown in the tray: a speech bubble in the lobby's blue.
QIcon DrawWindowIcon();

// Writes greenlight.ico and redlight.ico into the folder when they are missing, each replaced
// atomically (a temporary file, then a rename); a file that exists is left as it is, whatever it
// holds. Returns false when a file could not be written (the window then shows drawn lights).
bool InstallLightIcons(const std::filesystem::path& folder);

// The picture in the file, or the drawn light of that colour when the file is missing or cannot
// be read as a picture. Reads the file anew at every call.
QPixmap LoadLight(const std::filesystem::path& file, bool green, int size);

}  // namespace parlowen::window
