/*
 * Turns a path's extension into the content type its reply carries, or into a short reason why it
 * has none. The constructor checks the length, then typeOf searches the case-blind lists before
 * the exact ones. Exactly one of type_ and reason_ ends up filled, and the page and picture tests
 * compare type_ by its text.
 */
#include "http/entitytype.h"

#include <algorithm>
#include <cctype>

namespace {

// Counts the dots too: ".tar.gz" is 7 and fits.
const size_t kMaxExtension = 8;
const size_t kMaxReason = 63;

const char kHtml[] = "text/html";
const char kJpeg[] = "image/jpeg";
const char kGif[] = "image/gif";
const char kPng[] = "image/png";
const char kCss[] = "text/css";
const char kPlain[] = "text/plain";
const char kBinary[] = "application/octet-stream";
const char kIcon[] = "image/x-icon";

// Lower-cased extensions with a ":" after each, looked up with their own ":".
struct ListedType {
    const char* list;
    const char* type;
};
// Style sheets are text/css: a browser ignores a sheet of another type in a
// page with a doctype.
const ListedType kListed[] = {
    {".html:.htm:", kHtml},
    {".jpg:.jpeg:", kJpeg},
    {".css:", kCss},
    {".txt:.java:.c:.cpp:.h:", kPlain},
    {".js:.tar.gz:.gz:.zip:.tar:.tgz:.bz2:.avi:.asf:.mpeg:.mpg:.mov:.mp3:.wav:", kBinary},
};

// Types whose extension must match exactly, case included.
struct ExactType {
    const char* extension;
    const char* type;
};
const ExactType kExact[] = {{".gif", kGif}, {".png", kPng}, {".ico", kIcon}};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The closing ":" keeps a mere beginning from matching: ".jp:" is not in ".jpg:.jpeg:", though
// ".jp" would be. ".JPG" finds its type through the lowered text, while ".GIF" reaches the exact
// list unlowered and gets nullptr.
const char* typeOf(const std::string& extension, const std::string& colonned) {
    for (const ListedType& listed : kListed)
        if (std::string(listed.list).find(colonned) != std::string::npos) return listed.type;
    for (const ExactType& exact : kExact)
        if (extension == exact.extension) return exact.type;
    return nullptr;
}

}  // namespace

EntityType::EntityType(const std::optional<std::string>& extension) {
    if (!extension) {
        reason_ = "no file extension";
    } else if (extension->size() > kMaxExtension) {
        reason_ = "extension too long: " + *extension;
    } else {
        std::string colonned = lowerCase(*extension) + ":";
        if (const char* type = typeOf(*extension, colonned))
            type_ = type;
        else
            reason_ = "invalid extension: " + *extension + " ext_colon= " + colonned;
    }
    // Only an overlong extension can be cut here, after its first 43 characters; the other reasons
    // stay below the limit.
    if (reason_.size() > kMaxReason) reason_.resize(kMaxReason);
}

bool EntityType::is_page() const { return type_ == kHtml; }

bool EntityType::is_picture() const {
    return type_ == kJpeg || type_ == kGif || type_ == kPng || type_ == kIcon;
}

// Any earlier dot counts, even in a directory: "lib/a.min.js" gives ".min.js", which no list
// holds, so it gets no type.
std::optional<std::string> EntityType::extensionOf(const std::string& path) {
    size_t dot = path.find('.');
    if (dot == std::string::npos) return std::nullopt;
    return path.substr(dot);
}
