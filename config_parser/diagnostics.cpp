// Messages about a configuration file, through the parser's message channel.
#include "config_parser/diagnostics.h"

#include <cstdio>

#include "config_parser/config_parser.h"

namespace Quorvex::config_parser {

static_assert(QUORVEX_MESSAGE_DEBUG == static_cast<int>(MessageLevel::Debug) &&
              QUORVEX_MESSAGE_INFO == static_cast<int>(MessageLevel::Info) &&
              QUORVEX_MESSAGE_WARNING == static_cast<int>(MessageLevel::Warning) &&
              QUORVEX_MESSAGE_ERROR == static_cast<int>(MessageLevel::Error));

// A file that is not a configuration at all would otherwise print a message for every line.
constexpr int kMaxMessages = 20;

MessageSink &parserMessages() {
    static MessageSink sink;
    return sink;
}

void Diagnostics::error(int line, const std::string &what) {
    if (first_error_.empty()) {
        char where[24] = "";
        if (line > 0) std::snprintf(where, sizeof where, "line %d: ", line);
        first_error_ = where + what;
    }
    print(line, MessageLevel::Error, what);
}

void Diagnostics::print(int line, MessageLevel level, const std::string &what) {
    if (stream_ == nullptr || printed_ > kMaxMessages) {
        return;
    }
    const char *kind = level == MessageLevel::Error ? "error" : "warning";
    // snprintf rather than std::to_string, whose digit table would be exported by the library.
    char where[16] = "";
    if (line > 0) std::snprintf(where, sizeof where, ":%d", line);
    if (++printed_ > kMaxMessages) {
        parserMessages().emit(MessageLevel::Warning, "config", stream_,
                              name_ + ": further messages are not shown");
    } else {
        parserMessages().emit(level, "config", stream_, name_ + where + ": " + kind + ": " + what);
    }
}

}  // namespace Quorvex::config_parser

extern "C" void quorvex_set_config_message_handler(QuorvexMessageHandler handler, void *user) {
    Quorvex::config_parser::parserMessages().setHandler(handler, user);
}
