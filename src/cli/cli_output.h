#pragma once
// What a command shows: lines on standard output, or with --json one JSON
// document printed when the command ends (also when it fails). Messages about
// failures go to standard error in both modes.

#include <QString>

#include <cstdio>
#include <string>

#include "common/json_value.h"

// A string member's value from the text a command shows.
inline json::Value jsonText(const QString& text)
{
    return json::Value(text.toStdString());
}

class CliOutput {
public:
    CliOutput(bool json, std::FILE* out, std::FILE* err) : m_json(json), m_out(out), m_err(err) {}

    bool json() const { return m_json; }
    // A result line (text mode only), flushed at once so a monitor is seen live.
    void line(const QString& text);
    // Text as it is (text mode only), without a line end of its own.
    void text(const QString& text);
    // A remark for the person at the terminal (text mode only, standard error).
    void note(const QString& text);
    // "bkl52x-cli: message" on standard error, in both modes.
    void error(const QString& message);

    // The document --json prints; commands fill it as they go with set(), a
    // name set again taking its new value. It is written with its members in
    // name order at every depth.
    json::Value& doc() { return m_doc; }

    // Ends the output: the error message if any and, with --json, the
    // document with "ok", "exit_status" and "error". Returns status.
    int finish(int status, const QString& errorMessage = QString());

private:
    void write(std::FILE* f, const QString& text);

    bool m_json;
    std::FILE* m_out;
    std::FILE* m_err;
    json::Value m_doc = json::Value::object();
};
