#pragma once

#include <QLatin1StringView>
#include <QString>

// The palette; the style sheet and the few labels with a sheet of their own take
// their colours from here.
inline constexpr QLatin1StringView BLUE{"#2d6eaa"};
inline constexpr QLatin1StringView BLUE_DARK{"#1a4a7a"};
inline constexpr QLatin1StringView LIGHT_BG{"#f4f6f9"};
inline constexpr QLatin1StringView ACCENT{"#e8f4fd"};

// The application's style sheet, set once on the application object.
extern const QString STYLE;
