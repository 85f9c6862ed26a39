// Messages about a configuration file, through the parser's message channel.
#include "config_parser/diagnostics.h"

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

void Diagnostics::print(int line, MessageLevel level, const std::string &what) {
    if (stream_ == nullptr || printed_ > kMaxMessages) {
        return;
    }
    const char *kind = level == MessageLevel::Error ? "error" : "warning";
    std::string text;
    if (++printed_ > kMaxMessages) {
        level = MessageLevel::Warning;
        text = name_ + ": further messages are not shown";
    } else if (line > 0) {
        text = name_ + ":" + std::to_string(line) + ": " + kind + ": " + what;
    } else {
        text = name_ + ": " + kind + ": " + what;
    }
    parserMessages().emit(level, "config", stream_, text);
}

}  // namespace Quorvex::config_parser

extern "C" void quorvex_set_config_message_handler(QuorvexMessageHandler handler, void *user) {
    Quorvex::config_parser::parserMessages().setHandler(handler, user);
}
