#pragma once

#include <optional>
#include <string>

// The content type of a requested file, from its extension (the text from the
// path's first "." to its end); an extension that is not served has no type
// and a reason instead.
class EntityType {
public:
    // The path's extension, or nothing when the path has no ".".
    explicit EntityType(const std::optional<std::string>& extension);

    bool is_valid() const { return !type_.empty(); }
    const std::string& get_type() const { return type_; }
    const std::string& get_reason() const { return reason_; }
    bool is_picture() const;
    // An HTML page, built from its template rather than sent as stored.
    bool is_page() const;

    static std::optional<std::string> extensionOf(const std::string& path);

private:
    std::string type_;
    std::string reason_;
};
