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

/* Parses the file at path into config, which the caller provides zero-filled. Returns 0 when
 * every line was accepted, -1 when the file cannot be opened or read or is not a regular file
 * (config untouched if it was not opened), otherwise the number of the first rejected line;
 * config then holds everything the other lines gave. A line is rejected when it is malformed,
 * longer than 199 characters (unless a comment), holds a NUL byte, or gives a number without
 * digits or too large for its field; reading stops at 100000 lines or 16 MiB, and a code block
 * may hold at most 1 MiB. Each rejected line, and each number followed by other text (kept, as
 * strtol reads it), is described on standard output as "path:line: error: ..." or
 * "path:line: warning: ...". The arrays and code strings become the caller's: release them
 * with quorvex_free_config or free(). Parses may run concurrently on distinct records. */
QUORVEX_CONFIG_PARSER_API int quorvex_parse_config(const char *path, CameraConfig *config);

/* Releases the entry and control arrays and the code strings of config, sets the pointers to
 * null and the counts to 0; the other fields stay. A null config is ignored. */
QUORVEX_CONFIG_PARSER_API void quorvex_free_config(CameraConfig *config);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_CONFIG_PARSER_H */
