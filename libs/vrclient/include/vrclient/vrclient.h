/* vrclient.h: the C interface of VRDataServer's client library, for
 * programs in C and in every language that calls C (C#, Rust, Go, Java...).
 * It speaks the same loopback protocol as the C++ vrclient::HubClient, on
 * which it is built (docs/protocol.md describes the protocol).
 *
 * Use:
 *   vrclient_handle* c = vrclient_create();
 *   vrclient_connect(c, NULL, 8168, 2000);    service on 127.0.0.1:8168
 *   vrclient_declare_type(c, 9);              only if you send requests or resets
 *   for (;;) {
 *     vrclient_item item;
 *     int r = vrclient_poll(c, 100, &item);   wait up to 100 ms
 *     if (r == VRCLIENT_OK) ...item.kind says what it is...
 *     else if (r != VRCLIENT_NOTHING) break;  the connection is gone
 *   }
 *   vrclient_destroy(c);
 *
 * A client that declared a type owes the service a keep-alive at least
 * every 30 s or is closed: vrclient_poll sends it when due, so call it at
 * least every few seconds. A client that only listens may stay silent.
 *
 * Results: every function that can fail answers a vrclient_status: 0
 * (VRCLIENT_OK) on success, a negative code on failure; vrclient_poll
 * answers VRCLIENT_NOTHING (1) when nothing arrived. After a failure,
 * vrclient_error_text gives the handle's own words for it (with the
 * system's error number where there is one); vrclient_status_text names a
 * code. Nothing here prints, logs, throws or ends the process.
 *
 * Memory: the handle is the library's; free it with vrclient_destroy and
 * nothing else. Strings passed in are read during the call only. Pointers
 * handed out in a vrclient_item (a record's play path) point into the
 * handle and stay valid until the next vrclient_poll, vrclient_connect,
 * vrclient_close or vrclient_destroy on that handle: copy what you keep.
 * Text buffers are the caller's.
 *
 * Threads: a handle is used by one thread at a time (the library holds no
 * lock; calls on one handle from two threads at once must be serialised by
 * the caller); different handles are independent and may be used on
 * different threads at the same time. vrclient_version,
 * vrclient_version_text, vrclient_status_text and vrclient_yaw_pitch_roll
 * may be called from any thread at any time.
 *
 * Text is UTF-8 throughout.
 */
#ifndef VRCLIENT_VRCLIENT_H
#define VRCLIENT_VRCLIENT_H

#include <stddef.h>
#include <stdint.h>

/* The interface's version: a program built against major version N works
 * with every library of major version N whose minor version is at least
 * the one it was built with. vrclient_version() answers VRCLIENT_VERSION of
 * the library that is loaded. */
#define VRCLIENT_VERSION_MAJOR 1
#define VRCLIENT_VERSION_MINOR 0
#define VRCLIENT_VERSION_PATCH 0
#define VRCLIENT_VERSION \
  ((VRCLIENT_VERSION_MAJOR << 16) | (VRCLIENT_VERSION_MINOR << 8) | VRCLIENT_VERSION_PATCH)

#if defined(_WIN32)
#if defined(VRCLIENT_BUILDING)
#define VRCLIENT_API __declspec(dllexport)
#else
#define VRCLIENT_API __declspec(dllimport)
#endif
#define VRCLIENT_CALL __cdecl
#else
#define VRCLIENT_API __attribute__((visibility("default")))
#define VRCLIENT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
typedef enum vrclient_status {
  VRCLIENT_OK = 0,
  VRCLIENT_NOTHING = 1,                /* vrclient_poll: nothing arrived within the wait (no failure) */
  VRCLIENT_ERROR_ARGUMENT = -1,        /* a NULL handle or pointer, a port outside 1..65535, a host other
                                          than the loopback, a type that cannot be declared, a path too
                                          long for one message */
  VRCLIENT_ERROR_NOT_CONNECTED = -2,   /* the call needs a connection: vrclient_connect first */
  VRCLIENT_ERROR_CONNECT = -3,         /* nothing took the connection (no service on that port?) */
  VRCLIENT_ERROR_TIMEOUT = -4,         /* the service did not take the connection within the time-out */
  VRCLIENT_ERROR_CLOSED = -5,          /* the service closed the connection, or it failed; the handle is
                                          closed now: vrclient_connect again */
  VRCLIENT_ERROR_NOT_DECLARED = -6,    /* vrclient_keep_alive before vrclient_declare_type */
  VRCLIENT_ERROR_BUFFER_TOO_SMALL = -7,/* the text did not fit: see vrclient_error_text */
  VRCLIENT_ERROR_NO_MEMORY = -8        /* the system is out of memory */
} vrclient_status;

/* Client types that mean something to the service. */
#define VRCLIENT_TYPE_ALL 0     /* the sender of samples and helmet events; never declared */
#define VRCLIENT_TYPE_PLAYER 3  /* the playback client: receives every video and game request */
#define VRCLIENT_TYPE_NONE 8    /* "no type"; never declared */

/* Helmet event codes of the headset (other headsets may send others). */
#define VRCLIENT_HELMET_PUT_ON 1
#define VRCLIENT_HELMET_TAKEN_OFF 2

/* Command types a record may carry. */
#define VRCLIENT_CMD_VIDEO_PLAY 1
#define VRCLIENT_CMD_GAME_PLAY 2
#define VRCLIENT_CMD_KEEP_ALIVE 4
#define VRCLIENT_CMD_GYRO_DATA 5
#define VRCLIENT_CMD_GYRO_RESET 6
#define VRCLIENT_CMD_HELMET_EVENT 7

/* A unit quaternion in the headset's axes: right-handed, Y up, X right, Z
 * backwards (the viewer looks along -Z); w is the scalar part. */
typedef struct vrclient_quaternion {
  float w, x, y, z;
} vrclient_quaternion;

/* The same orientation in degrees: yaw about Y (positive turns left),
 * pitch about X (positive looks up), roll about Z (positive tilts the head
 * to the left), composed as yaw * pitch * roll. The same angles as
 * `vrctl watch` and `vrctl export` print. */
typedef struct vrclient_angles {
  double yaw, pitch, roll;
} vrclient_angles;

/* What vrclient_poll hands back. */
typedef enum vrclient_item_kind {
  VRCLIENT_ITEM_SAMPLE = 1,        /* one head orientation: orientation and angles */
  VRCLIENT_ITEM_HELMET_EVENT = 2,  /* helmet_event holds the code */
  VRCLIENT_ITEM_RECORD = 3         /* anything else: the echo of what this client sent, or a request
                                      the service passed on to this client (the player): record */
} vrclient_item_kind;

typedef struct vrclient_record {
  int32_t client_type;  /* an echo: the sender's own type; a request for the player: 3 */
  int32_t cmd_type;     /* VRCLIENT_CMD_* */
  int32_t play_format;
  int32_t param1, param2, param3;
  const char* play_path;   /* UTF-8, NUL-terminated; "" when none. Owned by the handle (see Memory) */
  size_t play_path_length; /* bytes before the terminating NUL */
} vrclient_record;

typedef struct vrclient_item {
  int32_t kind;                     /* vrclient_item_kind */
  vrclient_quaternion orientation;  /* VRCLIENT_ITEM_SAMPLE */
  vrclient_angles angles;           /* VRCLIENT_ITEM_SAMPLE: the orientation in degrees */
  int32_t helmet_event;             /* VRCLIENT_ITEM_HELMET_EVENT */
  vrclient_record record;           /* VRCLIENT_ITEM_RECORD */
} vrclient_item;

/* The opaque client handle: one connection to the service. */
typedef struct vrclient_handle vrclient_handle;

/* VRCLIENT_VERSION of the loaded library, and its text ("1.0.0"). */
VRCLIENT_API uint32_t VRCLIENT_CALL vrclient_version(void);
VRCLIENT_API const char* VRCLIENT_CALL vrclient_version_text(void);

/* A new, unconnected handle; NULL when out of memory. */
VRCLIENT_API vrclient_handle* VRCLIENT_CALL vrclient_create(void);
/* Closes the connection and frees the handle; NULL is allowed. */
VRCLIENT_API void VRCLIENT_CALL vrclient_destroy(vrclient_handle* client);

/* Connects to the service on host:port, closing an earlier connection
 * first. The service listens on the loopback interface only: host is NULL,
 * "127.0.0.1" or "localhost". timeout_ms bounds the wait for the service to
 * take the connection (0: as long as the system waits). A connected client
 * has no type until it declares one. */
VRCLIENT_API int VRCLIENT_CALL vrclient_connect(vrclient_handle* client, const char* host, int port, uint32_t timeout_ms);
/* Closes the connection (harmless when closed); the handle can connect
 * again. */
VRCLIENT_API void VRCLIENT_CALL vrclient_close(vrclient_handle* client);
/* 1 while connected, 0 otherwise (and for NULL). */
VRCLIENT_API int VRCLIENT_CALL vrclient_is_connected(const vrclient_handle* client);

/* Sends a keep-alive with client_type: the service adopts the type at once
 * and vrclient_poll keeps the client alive from then on. Any type but
 * VRCLIENT_TYPE_ALL (0) and VRCLIENT_TYPE_NONE (8); VRCLIENT_TYPE_PLAYER
 * makes this client the player. */
VRCLIENT_API int VRCLIENT_CALL vrclient_declare_type(vrclient_handle* client, int32_t client_type);
/* Sends a keep-alive now (vrclient_poll does so when one is due). */
VRCLIENT_API int VRCLIENT_CALL vrclient_keep_alive(vrclient_handle* client);
/* A video or game request for the player, with the declared type (8 when
 * none was declared). The service holds it up to 10 s while no player is
 * connected. The echo that comes back means "received", never "played". */
VRCLIENT_API int VRCLIENT_CALL vrclient_request_video(vrclient_handle* client, const char* path, int32_t play_format);
VRCLIENT_API int VRCLIENT_CALL vrclient_request_game(vrclient_handle* client, const char* path, int32_t play_format);
/* Re-centres the orientation (all three angles) for every client. */
VRCLIENT_API int VRCLIENT_CALL vrclient_reset_gyro(vrclient_handle* client);

/* Hands back the next sample, helmet event or record in *item, waiting up
 * to wait_ms for one to arrive (0: only what has arrived). VRCLIENT_OK with
 * *item filled, VRCLIENT_NOTHING when nothing came, VRCLIENT_ERROR_CLOSED
 * once the service closed the connection (after every item that came
 * before it was handed out). Sends the keep-alive a declared client owes.
 * Call it in a loop until VRCLIENT_NOTHING to stay current: the headset
 * sends a sample every few milliseconds. */
VRCLIENT_API int VRCLIENT_CALL vrclient_poll(vrclient_handle* client, uint32_t wait_ms, vrclient_item* item);

/* The angles of an orientation (the conversion vrclient_poll applies to
 * samples). VRCLIENT_ERROR_ARGUMENT for NULL pointers. */
VRCLIENT_API int VRCLIENT_CALL vrclient_yaw_pitch_roll(const vrclient_quaternion* orientation, vrclient_angles* angles);

/* The handle's words for its last failure ("" when the last call
 * succeeded), copied NUL-terminated into buffer of size bytes; *length
 * (may be NULL) gets the text's full length without the NUL. When the
 * text does not fit, as much as fits is copied (always NUL-terminated when
 * size > 0) and VRCLIENT_ERROR_BUFFER_TOO_SMALL is answered: call again
 * with *length + 1 bytes. buffer may be NULL when size is 0. */
VRCLIENT_API int VRCLIENT_CALL vrclient_error_text(const vrclient_handle* client, char* buffer, size_t size, size_t* length);
/* A short fixed text naming a vrclient_status ("unknown status" for other
 * numbers); never NULL, never to be freed. */
VRCLIENT_API const char* VRCLIENT_CALL vrclient_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif /* VRCLIENT_VRCLIENT_H */
