/* Records of a camera configuration file and the C interface of the parser that fills them. */
#ifndef QUORVEX_CONFIG_PARSER_H
#define QUORVEX_CONFIG_PARSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUORVEX_CONFIG_PARSER_API __attribute__((visibility("default")))

#define CONFIG_TYPE_SIZE 50
#define CONFIG_ENTRY_MAX_PARAMS 16
#define CONTROL_NAME_SIZE 128

/* Entry kinds: bits 0 to 15 of ConfigEntry.type. */
#define CONFIG_ENTRY_REG 1u
#define CONFIG_ENTRY_VRCMD 2u
#define CONFIG_ENTRY_DELAY 3u

/* The three parts of ConfigEntry.type. */
#define CONFIG_ENTRY_KIND(type) ((type)&0xFFFFu)
#define CONFIG_ENTRY_VARIANT(type) (((type) >> 16) & 0xFFu)
#define CONFIG_ENTRY_SECTION(type) (((type) >> 24) & 0xFFu)

/* One board command, register write or pause, in file order. */
typedef struct ConfigEntry {
    uint32_t type; /* section code | entry kind */
    uint32_t params[CONFIG_ENTRY_MAX_PARAMS];
    uint8_t params_length; /* values the line gave, at most CONFIG_ENTRY_MAX_PARAMS */
} ConfigEntry;

/* One script control; also read by the driver library's control scripts. */
typedef struct Control {
    int64_t min_value;
    int64_t max_value;
    int32_t step;
    int64_t def;
    uint32_t reserved;
    char ctrl_name[CONTROL_NAME_SIZE]; /* always NUL-terminated */
    char func_name[CONTROL_NAME_SIZE]; /* always NUL-terminated */
    char *code;                        /* NUL-terminated script, or null */
} Control;

/* A parsed camera configuration file. */
typedef struct CameraConfig {
    uint32_t cfg_mode;
    char type[CONFIG_TYPE_SIZE]; /* NUL-terminated only when shorter than CONFIG_TYPE_SIZE */
    uint32_t width;
    uint32_t height;
    uint8_t bit_width;
    uint16_t format; /* first FORMAT value in the high byte, second in the low byte */
    uint8_t i2c_mode;
    uint16_t i2c_addr;
    uint32_t trans_lvl;
    ConfigEntry *entries;
    uint32_t entry_count;
    Control *controls;
    uint32_t control_count;
} CameraConfig;

/* Levels of the messages the SDK's libraries give a message handler. */
#define QUORVEX_MESSAGE_DEBUG 0
#define QUORVEX_MESSAGE_INFO 1
#define QUORVEX_MESSAGE_WARNING 2
#define QUORVEX_MESSAGE_ERROR 3

/* Receives each message of a library whole: its level (QUORVEX_MESSAGE_*), its category
 * ("config" for the parser, "driver" for the USB driver library) and its text, one line
 * without its newline. It may be called from any thread, several at once. */
typedef void (*QuorvexMessageHandler)(int level, const char *category, const char *text,
                                      void *user);

/* Sends the parser's messages to handler, with user passed along; a null handler (the start)
 * prints them on standard error, as described at quorvex_parse_config. A parse that is under
 * way may still give a message to the handler set before. */
QUORVEX_CONFIG_PARSER_API void quorvex_set_config_message_handler(QuorvexMessageHandler handler,
                                                                  void *user);

/* Parses the file at path into config, which the caller provides zero-filled. The file may be
 * a pipe or a terminal: reading ends when no byte came for 5 s. Returns 0 when every line was
 * accepted, -1 when the file cannot be opened or read or holds no section of a camera
 * configuration (config untouched if it was not opened), otherwise the number of the first
 * rejected line; config then holds everything the other lines gave. A line is rejected when it
 * is malformed, longer than 199 characters (unless a comment), holds a NUL byte, gives a number
 * that is negative for an unsigned field or too large for its field, or gives an entry that
 * would make the camera do what the line does not say (a REG without exactly two values, a
 * DELAY above 10000 ms, a VRCMD whose request, value or index is wider than 8, 16 or 16 bits,
 * whose data bytes are wider than 8 bits or whose data length is not the number of data bytes
 * given, at most 10); reading stops at 100000 lines or 16 MiB, and a code block may hold at
 * most 1 MiB. Each rejected line is described on standard error as "path:line: error: ...";
 * warned about there as "path:line: warning: ..." and otherwise ignored are a number followed by
 * other text (kept, as strtol reads it), a value without digits (read as 0), unknown sections
 * and keys, keys of another section, and code blocks outside a control section. The arrays and
 * code strings become the caller's: release them with quorvex_free_config or free(). Parses may
 * run concurrently on distinct records. */
QUORVEX_CONFIG_PARSER_API int quorvex_parse_config(const char *path, CameraConfig *config);

/* quorvex_parse_config, which also writes into reason (size bytes, cut and NUL-terminated; a
 * null reason or a size of 0: nothing) why a result other than 0 came: the first error, "line N:
 * what" for a line (a limit of the reader included: "line 100001: more than 100000 lines;
 * reading stopped"), else what is wrong with the file as a whole; empty for 0. When code_lines
 * is not null it receives where each control is defined in the file: an array of control_count
 * line numbers, controls[i]'s at [i], the line of its code's first line (of its header when it
 * has no code; 0 for a control the record held before), to release with free(); null when
 * there are no controls. */
QUORVEX_CONFIG_PARSER_API int quorvex_parse_config_explained(const char *path, CameraConfig *config,
                                                             char *reason, unsigned int size,
                                                             uint32_t **code_lines);

/* Releases the entry and control arrays and the code strings of config, sets the pointers to
 * null and the counts to 0; the other fields stay. A null config is ignored. */
QUORVEX_CONFIG_PARSER_API void quorvex_free_config(CameraConfig *config);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_CONFIG_PARSER_H */
