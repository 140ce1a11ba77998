#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "http/loginstate.h"
#include "templates/textstream.h"

using RequestParams = std::map<std::string, std::string>;

// What the template parser asks of a page generator: one is made per chunk,
// given the request's parameters and asked for the text of each token.
class PageGenerator {
public:
    virtual ~PageGenerator() = default;
    virtual void setParam(const RequestParams& params) = 0;
    // The text for one token; the empty text for a token it does not know.
    virtual std::string replace(const std::string& token) = 0;
    // What follows the text of the token just replaced, read as the page is
    // sent; none for most tokens.
    virtual std::unique_ptr<TextStream> takeStream() { return nullptr; }
};

// Makes the generator of one chunk; it may read and change the request's
// login state.
using GeneratorFactory = std::function<std::unique_ptr<PageGenerator>(LoginState& login)>;
