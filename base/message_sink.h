// A library's one message channel: every message it gives goes through its sink, which hands
// it to the handler a program set or, without one, prints it where the library always did.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace Quorvex {

// The values the libraries' C interfaces publish as QUORVEX_MESSAGE_*.
enum class MessageLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Receives each message whole: level (a MessageLevel value), category ("camera", "usb",
// "driver", "config") and the text, one line without its newline.
using MessageHandler = void (*)(int level, const char *category, const char *text, void *user);

class MessageSink {
  public:
    // A null handler brings the plain prints back.
    void setHandler(MessageHandler handler, void *user) {
        std::lock_guard<std::mutex> guard(lock_);
        handler_ = handler;
        user_ = user;
    }

    // Without a handler the text is printed on `unhandled` with a newline, and flushed. The
    // handler runs outside the lock: it may wait (for an interpreter lock, say) while another
    // thread sets a new handler.
    void emit(MessageLevel level, const char *category, std::FILE *unhandled,
              const std::string &text) {
        MessageHandler handler = nullptr;
        void *user = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handler = handler_;
            user = user_;
        }
        if (handler != nullptr) {
            handler(static_cast<int>(level), category, text.c_str(), user);
            return;
        }
        std::fprintf(unhandled, "%s\n", text.c_str());
        std::fflush(unhandled);
    }

  private:
    std::mutex lock_;
    MessageHandler handler_ = nullptr;
    void *user_ = nullptr;
};

}  // namespace Quorvex
