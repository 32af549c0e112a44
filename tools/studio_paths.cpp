/*
 * Checks a file name from the page or a command before the studio reads or writes it. Empty,
 * absolute and ".." names are refused first. The name's existing parts are then walked for
 * dangling symbolic links, and the joined path is resolved with weakly_canonical and compared
 * element by element with root. Every refusal throws tool_error through one local lambda, and the
 * path returned is the unresolved join.
 */
#include "tools/studio_paths.h"

#include <system_error>

#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// Compares path elements, not characters, so a root of /a/b does not take in /a/bc. A p that runs
// out before root does is shorter than root and so lies outside it.
bool inside(const std::filesystem::path& root, const std::filesystem::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

}  // namespace

std::string confined_path(const std::filesystem::path& root, const std::string& name) {
    const auto refuse = [&](const std::string& why) -> std::string {
        throw tool_error("\"" + name + "\": " + why);
    };
    if (name.empty()) refuse("empty file name");
    const std::filesystem::path p(name);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        refuse("an absolute path; the studio reads and writes files only inside the folder it was started in");
    for (const auto& part : p)
        if (part == "..")
            refuse("a name with \"..\"; the studio reads and writes files only inside the folder it was started in");
    const std::filesystem::path joined = root / p;
    std::error_code ec;
    // A link that points at nothing yet would be followed by a write and
    // could create a file anywhere: refused before resolving.
    std::filesystem::path prefix = root;
    for (const auto& part : p) {
        prefix /= part;
        const auto st = std::filesystem::symlink_status(prefix, ec);
        if (ec) break;  // the rest does not exist yet
        if (std::filesystem::is_symlink(st) && !std::filesystem::exists(prefix, ec))
            refuse("a symbolic link that leads nowhere");
    }
    ec.clear();
    // weakly_canonical follows links through the part that exists and normalises the rest by text
    // alone, so the name of a file not yet created still resolves.
    const std::filesystem::path real = std::filesystem::weakly_canonical(joined, ec);
    if (ec) refuse("cannot be resolved: " + ec.message());
    if (!inside(root, real))
        refuse("a symbolic link leads out of the folder the studio was started in");
    return joined.string();
}

}  // namespace vask::tool
