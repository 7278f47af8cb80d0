#pragma once
// The few calls whose form differs between Qt 5.15 and Qt 6. Everything else
// in the tree is written against the API both share; a difference found later
// gets a function here rather than a version check where it is used.

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <QtGlobal>

namespace qt_compat {

// The label's picture by value (Qt 5 returns a pointer unless asked for a copy).
inline QPixmap labelPixmap(const QLabel& label)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return label.pixmap(Qt::ReturnByValue);
#else
    return label.pixmap();
#endif
}

// The icon drawn at the given logical size for the screen the widget is on.
inline QPixmap iconPixmap(const QIcon& icon, const QWidget& widget, const QSize& size)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return icon.pixmap(widget.windowHandle(), size);
#else
    return icon.pixmap(size, widget.devicePixelRatioF());
#endif
}

// Called before the application object exists: Qt 6's high-DPI behaviour,
// which Qt 6 has by default, for a Qt 5 build.
inline void useQt6HighDpiBehaviour()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5's own scaling from the screen's DPI stays as the desktop sets it
    // (QT_AUTO_SCREEN_SCALE_FACTOR, QT_SCALE_FACTOR): turned on here, X
    // servers that report a DPI a little off 96 would blur every window by a
    // factor like 1.04. (Qt 6 on X11 takes the desktop's Xft.dpi, else 96.)
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Where the desktop does turn scaling on, Qt 5 would round 1.5 up to 2,
    // too large a window for a 1920 x 1080 screen at 150 %; pass it through
    // as Qt 6 does.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

// Qt 5's offscreen platform (the tests, the screenshot tool) has no theme
// font, so its widgets fall back to fontconfig's default family at QFont's
// 12 pt; Qt 6 offscreen, and both on an X11 desktop, take the generic theme's
// "Sans Serif" at 9 pt. Giving Qt 5 offscreen that font draws the window
// there as a desktop shows it, and the same with both Qt versions.
inline void useDesktopFontOffscreen()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QGuiApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
#endif
}

// The desktop's fixed-pitch face, for text set in columns (the log panel).
// Qt 6's rich-text importer draws <pre> in it by itself; Qt 5's asks for a
// "Courier New,courier" family that fontconfig does not know and gets the
// proportional default, so the face is named here for both. Qt 5's offscreen
// platform has no theme and answers the proportional default family here as
// well: the desktop's generic "monospace" is taken then, which is what a
// desktop's theme and Qt 6 name.
// Whether the face drawn for font gives narrow and wide letters the same
// advance. Qt's fixedPitch() repeats the face's own claim (fontconfig's
// spacing), which monospaced faces with a few double-width signs do not make:
// Noto Sans Mono, Debian's "monospace" where fonts-noto-mono is installed.
inline bool drawsFixedPitch(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal narrow = metrics.horizontalAdvance(QLatin1Char('i'));
    if (narrow <= 0)
        return false;
    for (const char c : {'l', '.', ' ', '0', 'm', 'M', 'W'}) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(c)), narrow))
            return false;
    }
    return true;
}

inline QFont fixedPitchFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!drawsFixedPitch(font)) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::TypeWriter);
    }
    return font;
}

} // namespace qt_compat
