// qt_util.cpp  Text and keys between the program and Qt.
#include "platform/frontend/qt/qt_util.h"

#include <QKeyEvent>

#include <charconv>

namespace platform::frontend {

QString from_program(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string to_program(const QString &s) {
    return s.toLatin1().toStdString();
}

QString entry_note(std::string_view entry, const VectorNotes &notes) {
    constexpr std::string_view kPrefix = "Vector ";
    if (!notes || entry.size() != kPrefix.size() + 2 || !entry.starts_with(kPrefix)) return {};
    const std::string_view digits = entry.substr(kPrefix.size());
    unsigned vector = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), vector, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return {};
    return from_program(notes(std::uint8_t(vector)));
}

namespace {

// Host keys as the platform's virtual keys; letters and digits are their own codes.
struct KeyCode {
    int qt;
    UINT vk;
};
constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},  {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},      {Qt::Key_Alt, 0x12},         {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},     {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},       {Qt::Key_NumLock, 0x90},     {Qt::Key_ScrollLock, 0x91},
};

} // namespace

std::optional<UINT> virtual_key(const QKeyEvent &e) {
    const int k = e.key();
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        if (e.modifiers() & Qt::KeypadModifier) return UINT(0x60 + (k - Qt::Key_0));
        return UINT(k);
    }
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return UINT(k);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F16) return UINT(VK_F1 + (k - Qt::Key_F1));
    for (const KeyCode &c : kKeys)
        if (c.qt == k) return c.vk;
    return std::nullopt;
}

} // namespace platform::frontend
