#pragma once

#include "pagegenerator.h"

// The page generator: answers the tokens of a template.
class Replacement : public PageGenerator {
public:
    explicit Replacement(LoginState& login) : login_(login) {}

    void setParam(const RequestParams& params) override { params_ = params; }
    std::string replace(const std::string& token) override;
    // The request's login state, which the login and the handlers read and change.
    LoginState& login() { return login_; }

    static std::unique_ptr<PageGenerator> make(LoginState& login);

private:
    LoginState& login_;
    RequestParams params_;
};
