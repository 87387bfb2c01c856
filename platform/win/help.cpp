// help.cpp  The help system: WinHelp finds a help file, reads its sections and has the front
// end show it at its index.
//
// Help file format: UTF-8 text. A line that begins with '=' starts a section; the rest of the
// line, without its surrounding blanks, is the section's heading. A section's text is the
// lines up to the next heading, without the blank lines at its start and end. Lines before
// the first heading are notes for the author and never shown; a file without any heading is
// one section. HELP_INDEX opens the section headed "Index" (in any case), else the first.
// Lines end with LF or CR LF. A line of the index that is another section's heading
// (in any case) leads to that section; every other section leads back to the index.
// A section's text is paragraphs and blocks laid out in columns, apart from the blank lines
// between them: lines that begin at the margin are a paragraph, which the window flows (its
// line breaks are spaces there), until a blank line or an indented line; indented lines are a
// block, shown as they stand in a fixed-pitch font, until a blank line or a line at the
// margin.
//
// Where the file is looked for, in this order: the name as given (backslashes are path
// separators, so ".\trafgram.hlp" is the working directory's), then the folder of the
// running program (a build folder), then ../share/trafgram from that folder (an installed
// program, whatever its prefix), then TG_SHARE_DIR when the build defines it. A name not
// found exactly is also looked for without regard to case, as the platform's file names are.
#include "platform/win/user_core.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace platform::win::detail {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> existing(const fs::path &path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (same_name(entry.path().filename().string(), name) && entry.is_regular_file(ec))
            return entry.path();
    return std::nullopt;
}

std::optional<fs::path> locate(const std::string &file) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path given(name);
    if (auto p = existing(given)) return p;
    if (given.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        if (auto p = existing(exe.parent_path() / given.filename())) return p;
        if (auto p = existing(exe.parent_path() / ".." / "share" / "trafgram" / given.filename()))
            return p;
    }
#ifdef TG_SHARE_DIR
    if (auto p = existing(fs::path(TG_SHARE_DIR) / given.filename())) return p;
#endif
    return std::nullopt;
}

std::string trim_blanks(std::string s) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

// Joins lines without the blank ones at both ends.
std::string join(const std::vector<std::string> &lines) {
    std::size_t first = 0, last = lines.size();
    while (first < last && trim_blanks(lines[first]).empty())
        ++first;
    while (last > first && trim_blanks(lines[last - 1]).empty())
        --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

// The paragraphs and blocks of a section's text.
std::vector<frontend::HelpBlock> blocks_of(const std::string &text) {
    std::vector<frontend::HelpBlock> out;
    std::size_t line = 0;
    for (std::size_t from = 0; from <= text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view l(text.data() + from, end - from);
        from = end + 1;
        if (trim_blanks(std::string(l)).empty()) continue;
        const bool columns = l[0] == ' ' || l[0] == '\t';
        if (!out.empty() && out.back().columns == columns &&
            out.back().first + out.back().count == line)
            ++out.back().count;
        else
            out.push_back({columns, line, 1});
    }
    return out;
}

// "trafgram.hlp" gives "Trafgram Help".
std::string caption_for(const std::string &file) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string stem = fs::path(name).stem().string();
    if (stem.empty()) return "Help";
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    stem[0] = char(std::toupper(static_cast<unsigned char>(stem[0])));
    return stem + " Help";
}

HelpView read_help(const fs::path &path, std::string caption) {
    HelpView view;
    view.file = path.string();
    view.caption = std::move(caption);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<std::string> lines;
    bool in_section = false, any_heading = false;
    std::string heading;
    const auto flush = [&] {
        if (in_section)
            view.sections.push_back(frontend::HelpSection{heading, join(lines), {}, {}});
        lines.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '=') {
            flush();
            heading = trim_blanks(line.substr(1));
            in_section = any_heading = true;
            continue;
        }
        lines.push_back(line);
    }
    if (!any_heading) {
        heading = view.caption;
        in_section = true;
    }
    flush();
    for (std::size_t i = 0; i < view.sections.size(); ++i)
        if (same_name(view.sections[i].heading, "Index")) {
            view.index = i;
            break;
        }
    view.open = view.index;
    for (frontend::HelpSection &s : view.sections)
        s.blocks = blocks_of(s.text);
    // A line of the index that names another section (in any case) leads to it.
    frontend::HelpSection &index = view.sections[view.index];
    std::size_t line_no = 0;
    for (std::size_t from = 0; from <= index.text.size(); ++line_no) {
        const std::size_t end = std::min(index.text.find('\n', from), index.text.size());
        const std::string name = trim_blanks(index.text.substr(from, end - from));
        for (std::size_t j = 0; j < view.sections.size() && !name.empty(); ++j)
            if (j != view.index && same_name(view.sections[j].heading, name)) {
                index.links.push_back(frontend::HelpLink{line_no, j});
                break;
            }
        from = end + 1;
    }
    return view;
}

} // namespace

BOOL Core::win_help(HWND hwnd, LPCSTR file, UINT command) {
    if (command == HELP_QUIT) {
        if (help) {
            help.reset();
            fe.close_help_window();
        }
        return TRUE;
    }
    if (!file || !*file) return FALSE;
    const std::string caption = caption_for(file);
    const auto path = locate(file);
    if (!path) {
        message_box(hwnd, "Cannot find the help file " + std::string(file) + ".", caption,
                    MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    if (help) fe.close_help_window();
    help = read_help(*path, caption);
    help->owner = hwnd;
    const HelpView view = *help;
    if (hooks().help) hooks().help(view);
    fe.open_help(view);
    return TRUE;
}

bool Core::help_link(std::size_t section) {
    if (!help || section >= help->sections.size() || section == help->open) return false;
    const auto &links = help->sections[help->open].links;
    const bool linked =
        section == help->index || std::any_of(links.begin(), links.end(),
                                              [section](auto &l) { return l.section == section; });
    if (!linked) return false;
    help->open = section;
    fe.open_help(*help);
    return true;
}

} // namespace platform::win::detail

namespace platform::win::detail {

void Core::help_closed() {
    help.reset();
}

} // namespace platform::win::detail

using namespace platform::win::detail;

BOOL WinHelp(HWND hwnd, LPCSTR file, UINT command, DWORD) {
    Core *c = core();
    return c ? c->win_help(hwnd, file, command) : FALSE;
}
