/*
 * Wraps one SQLite statement, reached through the functions in api_, from its text to its rows.
 * The order of calls is prepare, bind, step for each row, then reset to run it again with the same
 * values. Prepare, bind and step leave a primary result code in last_, which hasRow reads, while
 * refusal_ holds the reason when the refusal was made here and not by SQLite. Preparing anew or
 * destroying the object finalizes the statement held.
 */
#include "statement.h"

#include <cstdint>
#include <cstring>

namespace tools {
namespace {

// SQLite's SQLITE_TRANSIENT: the library copies the value at once, so the
// caller's values may go away before the statement is stepped.
const auto kTransient = reinterpret_cast<void (*)(void*)>(static_cast<intptr_t>(-1));

// Tells whether the rest of a text holds nothing more to run: "; \n" passes, while a trailing SQL
// comment counts as further text.
bool onlySeparators(const char* text) {
    return text == nullptr || text[std::strspn(text, " \t\r\n;")] == '\0';
}

}  // namespace

Statement::Statement(const SqliteApi& api, sqlite3_stmt* adopted) : api_(api), stmt_(adopted) {}

Statement::~Statement() { finalize(); }

void Statement::finalize() {
    if (stmt_) api_.finalize(stmt_);
    stmt_ = nullptr;
    // The count belongs to the statement just dropped; -1 makes matchesPlaceholders ask again for
    // the next one.
    placeholders_ = -1;
}

bool Statement::matchesPlaceholders(size_t count) {
    refusal_ = nullptr;
    if (placeholders_ < 0) placeholders_ = api_.bind_parameter_count(stmt_);
    if (placeholders_ == static_cast<int>(count)) return true;
    refusal_ = "the values do not match the placeholders";
    return false;
}

int Statement::prepare(sqlite3* db, const char* sql) {
    finalize();
    refusal_ = nullptr;
    const char* tail = nullptr;
    // SQLite reports OK with a null statement for a text that holds none, so the code alone does
    // not prove success. The tail points behind the first statement.
    last_ = sqlite::primary(api_.prepare_v2(db, sql, -1, &stmt_, &tail));
    if (last_ != sqlite::OK) {
        finalize();
    } else if (!stmt_) {
        refusal_ = "no statement in the text";
        last_ = sqlite::ERROR;
    } else if (!onlySeparators(tail)) {
        finalize();
        refusal_ = "more than one statement in the text";
        last_ = sqlite::ERROR;
    }
    return last_;
}

int Statement::bind(const SqlValues& values) {
    if (!matchesPlaceholders(values.size())) return last_ = sqlite::RANGE;
    int rc = sqlite::OK;
    for (size_t i = 0; i < values.size() && rc == sqlite::OK; ++i) {
        const SqlValue& value = values[i];
        // SQLite numbers placeholders from 1, the values count from 0.
        const int index = static_cast<int>(i) + 1;
        switch (value.kind()) {
            case SqlValue::Kind::Integer: rc = api_.bind_int64(stmt_, index, value.integer()); break;
            case SqlValue::Kind::Real: rc = api_.bind_double(stmt_, index, value.real()); break;
            case SqlValue::Kind::Text:
                rc = api_.bind_text(stmt_, index, value.text().data(), static_cast<int>(value.text().size()),
                                    kTransient);
                break;
            case SqlValue::Kind::Null: rc = api_.bind_null(stmt_, index); break;
        }
    }
    return last_ = sqlite::primary(rc);
}

int Statement::step() {
    refusal_ = nullptr;
    return last_ = sqlite::primary(api_.step(stmt_));
}

void Statement::reset() {
    if (stmt_) api_.reset(stmt_);
}

std::string Statement::errorText(sqlite3* db) const {
    // A refusal made here comes first, since SQLite's own message knows nothing of it.
    if (refusal_) return refusal_;
    const char* message = api_.errmsg(db);
    return message ? message : "";
}

int Statement::columnCount() const { return api_.column_count(stmt_); }

int Statement::getInt(int column) const { return api_.column_int(stmt_, column); }

double Statement::getDouble(int column) const { return api_.column_double(stmt_, column); }

std::string Statement::getText(int column) const {
    // The text is fetched before its length: column_text may convert the value, and column_bytes
    // then counts the converted bytes.
    const unsigned char* text = api_.column_text(stmt_, column);
    if (!text) return "";
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(api_.column_bytes(stmt_, column)));
}

bool Statement::isNull(int column) const { return api_.column_text(stmt_, column) == nullptr; }

std::string Statement::columnName(int column) const {
    const char* name = api_.column_name(stmt_, column);
    return name ? name : "";
}

}  // namespace tools
