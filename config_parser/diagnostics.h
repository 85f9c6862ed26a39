// Messages about a configuration file: errors and warnings that name the file and the line.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "base/message_sink.h"

namespace Quorvex::config_parser {

// The parser's message channel (category "config").
MessageSink &parserMessages();

class Diagnostics {
  public:
    // Messages about the input called name go to the parser's message handler or, without
    // one, to stream (null: nowhere), one line each, flushed, in the form
    // "name:line: error: what".
    Diagnostics(std::string name, std::FILE *stream) : name_(std::move(name)), stream_(stream) {}

    // Line 0 means the input as a whole.
    void error(int line, const std::string &what);
    void warning(int line, const std::string &what) { print(line, MessageLevel::Warning, what); }
    // The first error as "line N: what" (or "what" for the input as a whole); empty without
    // one.
    const std::string &first_error() const { return first_error_; }

  private:
    void print(int line, MessageLevel level, const std::string &what);

    std::string name_;
    std::FILE *stream_;
    int printed_ = 0;
    std::string first_error_;
};

}  // namespace Quorvex::config_parser
