#pragma once
// The pages of the tab container in their tab order, with what the window
// says of each: the separator line logged when it becomes current, its name
// (tool tip, accessible name, "What's This"), and its tab's picture.

#include <array>

enum class PageIndex : int { Home = 0, Backlight = 1, Sink = 2, Interrupt = 3, AmbientLight = 4 };

struct PageEntry {
    PageIndex index;
    const char* separator;
    const char* name;
    const char* icon;
};

inline constexpr std::array<PageEntry, 5> kPages{{
    {PageIndex::Home, "--- HOME TAB ---", "Home", "GUI_Images/home.png"},
    {PageIndex::Backlight, "--- BACKLIGHT TAB ---", "Backlight Setting", "GUI_Images/backlight.png"},
    {PageIndex::Sink, "--- SINK TAB ---", "Sink Setting", "GUI_Images/sink.png"},
    {PageIndex::Interrupt, "--- INTERRUPT TAB ---", "Interrupt Enable", "GUI_Images/interruptr.png"},
    {PageIndex::AmbientLight, "--- AMBIENT LIGHT SENSING TAB ---", "Ambient Light Sensing", "GUI_Images/sensor.png"},
}};

// The feature pages, which are enabled only while a chip is connected (the
// ambient-light page only for a chip that has the sensor).
inline constexpr std::array<PageIndex, 4> kFeaturePages{PageIndex::Backlight, PageIndex::Sink, PageIndex::Interrupt,
                                                        PageIndex::AmbientLight};

constexpr int tabOf(PageIndex page)
{
    return static_cast<int>(page);
}

static_assert(tabOf(kPages[4].index) == 4 && tabOf(kFeaturePages[0]) == 1, "the table is in tab order");
