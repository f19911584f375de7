/* A C program on the client library's C interface (vrclient/vrclient.h),
 * run against the real service by the whole-process tests on Linux
 * (tests/e2e/CApiE2ETest.cpp) and under Wine (tests/windows-service). It is
 * written in C99 and uses nothing but the header and the C library, as a
 * client author's program would.
 *
 *   vrclient_c_check PORT DEAD_PORT CLOSING_PORT [FULL_PORT]
 *
 * PORT is the service's; nothing listens on DEAD_PORT; a peer on
 * CLOSING_PORT takes the connection and closes it; FULL_PORT, when given,
 * is a listener whose queue of new connections is full. Prints one line per
 * check ("ok ..." or "FAIL ..."), and what the driver compares itself:
 *   sample W X Y Z YAW PITCH ROLL
 *   helmet CODE
 *   player CMD FORMAT PATH
 *   reset sent
 * Exits 0 when every check held. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vrclient/vrclient.h"

static int failures = 0;

static void check(int held, const char* what, ...) {
  va_list args;
  va_start(args, what);
  fputs(held ? "ok " : "FAIL ", stdout);
  vprintf(what, args);
  fputc('\n', stdout);
  va_end(args);
  fflush(stdout);
  if (!held) ++failures;
}

/* The handle's error text, or a note that it could not be read. */
static const char* text_of(const vrclient_handle* c) {
  static char text[512];
  if (vrclient_error_text(c, text, sizeof text, NULL) != VRCLIENT_OK) return "(error text not readable)";
  return text;
}

typedef int (*wanted_fn)(const vrclient_item* item, const void* arg);

/* Polls c until an item is wanted or `seconds` pass; 1 with the item in
 * *found. The other open handles are emptied meanwhile, so that the
 * service never finds them too slow. */
static vrclient_handle* handles[4];
static int poll_until(vrclient_handle* c, wanted_fn wanted, const void* arg, vrclient_item* found, int seconds) {
  const time_t end = time(NULL) + seconds;
  while (time(NULL) <= end) {
    size_t i;
    int r = vrclient_poll(c, 20, found);
    if (r == VRCLIENT_OK && wanted(found, arg)) return 1;
    if (r < 0) {
      printf("poll failed: %s: %s\n", vrclient_status_text(r), text_of(c));
      return 0;
    }
    for (i = 0; i < sizeof handles / sizeof handles[0]; ++i) {
      vrclient_item other;
      if (handles[i] == NULL || handles[i] == c) continue;
      while (vrclient_poll(handles[i], 0, &other) == VRCLIENT_OK) {
      }
    }
  }
  return 0;
}

static int is_sample(const vrclient_item* item, const void* arg) {
  (void)arg;
  return item->kind == VRCLIENT_ITEM_SAMPLE;
}

static int is_helmet_event(const vrclient_item* item, const void* arg) {
  (void)arg;
  return item->kind == VRCLIENT_ITEM_HELMET_EVENT;
}

static int is_request_for(const vrclient_item* item, const void* path) {
  return item->kind == VRCLIENT_ITEM_RECORD && item->record.cmd_type == VRCLIENT_CMD_VIDEO_PLAY &&
         strcmp(item->record.play_path, (const char*)path) == 0;
}

/* Every function with a NULL handle answers VRCLIENT_ERROR_ARGUMENT, and a
 * handle that is not connected says so. */
static void check_without_connection(void) {
  vrclient_item item;
  vrclient_quaternion q = {1, 0, 0, 0};
  vrclient_angles a;
  char text[16];
  vrclient_handle* c;
  int r;

  check(vrclient_version() == VRCLIENT_VERSION, "version %u.%u.%u", vrclient_version() >> 16,
        (vrclient_version() >> 8) & 0xFF, vrclient_version() & 0xFF);
  check(strcmp(vrclient_version_text(), "1.0.0") == 0 && VRCLIENT_VERSION == 0x10000, "version text %s",
        vrclient_version_text());

  check(vrclient_connect(NULL, NULL, 1, 100) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: connect");
  check(vrclient_declare_type(NULL, 9) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: declare");
  check(vrclient_keep_alive(NULL) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: keep-alive");
  check(vrclient_request_video(NULL, "/v", 0) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: video request");
  check(vrclient_request_game(NULL, "/g", 0) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: game request");
  check(vrclient_reset_gyro(NULL) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: reset");
  check(vrclient_poll(NULL, 0, &item) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: poll");
  check(vrclient_error_text(NULL, text, sizeof text, NULL) == VRCLIENT_ERROR_ARGUMENT, "NULL handle: error text");
  check(vrclient_is_connected(NULL) == 0, "NULL handle: not connected");
  vrclient_close(NULL);
  vrclient_destroy(NULL);
  check(vrclient_yaw_pitch_roll(NULL, &a) == VRCLIENT_ERROR_ARGUMENT &&
            vrclient_yaw_pitch_roll(&q, NULL) == VRCLIENT_ERROR_ARGUMENT,
        "NULL orientation or angles");
  check(vrclient_yaw_pitch_roll(&q, &a) == VRCLIENT_OK && a.yaw == 0 && a.pitch == 0 && a.roll == 0,
        "identity is 0/0/0");
  check(strcmp(vrclient_status_text(VRCLIENT_ERROR_BUFFER_TOO_SMALL), "buffer too small") == 0 &&
            strcmp(vrclient_status_text(12345), "unknown status") == 0,
        "status texts");

  c = vrclient_create();
  check(c != NULL, "create");
  if (c == NULL) return;
  r = vrclient_poll(c, 0, &item);
  check(r == VRCLIENT_ERROR_NOT_CONNECTED, "unconnected: poll says %s", text_of(c));
  check(vrclient_declare_type(c, 9) == VRCLIENT_ERROR_NOT_CONNECTED, "unconnected: declare");
  check(vrclient_reset_gyro(c) == VRCLIENT_ERROR_NOT_CONNECTED, "unconnected: reset");
  check(vrclient_poll(c, 0, NULL) == VRCLIENT_ERROR_ARGUMENT, "poll without an item");
  /* The text is read after the call: the order in which a call's
   * arguments are evaluated is not fixed. */
  r = vrclient_connect(c, "192.0.2.1", 8168, 100);
  check(r == VRCLIENT_ERROR_ARGUMENT && strstr(text_of(c), "loopback") != NULL, "another host: %s", text_of(c));
  r = vrclient_connect(c, "localhost", 0, 100);
  check(r == VRCLIENT_ERROR_ARGUMENT, "port 0: %s", text_of(c));
  r = vrclient_connect(c, NULL, 70000, 100);
  check(r == VRCLIENT_ERROR_ARGUMENT, "port 70000: %s", text_of(c));
  vrclient_destroy(c);
}

/* The caller's buffer for the error text: too small, exact, and the
 * length asked with no buffer. */
static void check_error_text(vrclient_handle* c) {
  char small[8], exact[512];
  size_t length = 0, asked = 0;
  int r;
  check(vrclient_declare_type(c, VRCLIENT_TYPE_NONE) == VRCLIENT_ERROR_ARGUMENT, "type 8 cannot be declared");
  r = vrclient_error_text(c, small, sizeof small, &length);
  check(r == VRCLIENT_ERROR_BUFFER_TOO_SMALL && length > sizeof small && strlen(small) == sizeof small - 1,
        "small buffer: %s, %u bytes needed, got \"%s\"", vrclient_status_text(r), (unsigned)length, small);
  check(vrclient_error_text(c, NULL, 0, &asked) == VRCLIENT_ERROR_BUFFER_TOO_SMALL && asked == length,
        "length asked without a buffer");
  r = vrclient_error_text(c, exact, length + 1, NULL);
  check(r == VRCLIENT_OK && strlen(exact) == length && strncmp(exact, small, sizeof small - 1) == 0,
        "buffer of the length: %s", exact);
  check(vrclient_error_text(c, exact, 1, &length) == VRCLIENT_ERROR_BUFFER_TOO_SMALL && exact[0] == '\0',
        "one byte holds the NUL only");
  check(vrclient_error_text(c, NULL, 8, NULL) == VRCLIENT_ERROR_ARGUMENT, "NULL buffer with a size");
}

static void check_with_service(int port) {
  vrclient_handle *listener = vrclient_create(), *player = vrclient_create(), *requester = vrclient_create();
  vrclient_item item;
  vrclient_angles angles;
  char* long_path;
  const char* path = "/films/\xc3\xa9t\xc3\xa9 2026.mp4";
  int r;

  handles[0] = listener;
  handles[1] = player;
  handles[2] = requester;
  r = vrclient_connect(listener, "127.0.0.1", port, 5000);
  check(r == VRCLIENT_OK && vrclient_is_connected(listener), "connect: %s %s", vrclient_status_text(r),
        text_of(listener));
  if (r != VRCLIENT_OK) return;
  r = vrclient_keep_alive(listener);
  check(r == VRCLIENT_ERROR_NOT_DECLARED, "keep-alive before a type: %s", text_of(listener));

  /* Samples: the angles are those of the library's own conversion. */
  if (poll_until(listener, is_sample, NULL, &item, 10)) {
    vrclient_yaw_pitch_roll(&item.orientation, &angles);
    check(angles.yaw == item.angles.yaw && angles.pitch == item.angles.pitch && angles.roll == item.angles.roll,
          "a sample's angles");
    printf("sample %.4f %.4f %.4f %.4f %.2f %.2f %.2f\n", item.orientation.w, item.orientation.x, item.orientation.y,
           item.orientation.z, item.angles.yaw, item.angles.pitch, item.angles.roll);
  } else {
    check(0, "a sample within 10 s");
  }
  if (poll_until(listener, is_helmet_event, NULL, &item, 10)) {
    printf("helmet %d\n", (int)item.helmet_event);
  } else {
    check(0, "a helmet event within 10 s");
  }

  /* A request reaches the player with its path. */
  check(vrclient_connect(player, "localhost", port, 5000) == VRCLIENT_OK, "player connects");
  check(vrclient_connect(requester, NULL, port, 5000) == VRCLIENT_OK, "requester connects");
  check(vrclient_declare_type(player, VRCLIENT_TYPE_PLAYER) == VRCLIENT_OK, "declare the player");
  check(vrclient_declare_type(requester, 9) == VRCLIENT_OK, "declare type 9");
  check(vrclient_keep_alive(requester) == VRCLIENT_OK, "keep-alive of a declared client");
  check(vrclient_declare_type(requester, VRCLIENT_TYPE_ALL) == VRCLIENT_ERROR_ARGUMENT, "type 0 cannot be declared");
  check_error_text(requester);
  check(vrclient_request_video(requester, path, 2) == VRCLIENT_OK, "video request");
  if (poll_until(player, is_request_for, path, &item, 10)) {
    check(item.record.play_path_length == strlen(path) && item.record.client_type == VRCLIENT_TYPE_PLAYER,
          "the request, addressed to the player");
    printf("player %d %d %s\n", (int)item.record.cmd_type, (int)item.record.play_format, item.record.play_path);
  } else {
    check(0, "the player got the request within 10 s");
  }

  /* A path the service would not read is refused before it is sent, and
   * the connection stays. */
  long_path = (char*)malloc((1u << 20) + 1);
  if (long_path != NULL) {
    memset(long_path, 'p', 1u << 20);
    long_path[1u << 20] = '\0';
    r = vrclient_request_game(requester, long_path, 0);
    check(r == VRCLIENT_ERROR_ARGUMENT, "a path of 1 MiB: %s", text_of(requester));
    free(long_path);
  }
  check(vrclient_request_game(requester, NULL, 0) == VRCLIENT_ERROR_ARGUMENT, "a NULL path");

  r = vrclient_reset_gyro(requester);
  check(r == VRCLIENT_OK && vrclient_is_connected(requester), "reset: %s", vrclient_status_text(r));
  if (r == VRCLIENT_OK) printf("reset sent\n");
  /* Still served after all that: a sample arrives. */
  check(poll_until(requester, is_sample, NULL, &item, 10), "the requester is still served");

  vrclient_close(requester);
  check(!vrclient_is_connected(requester) && vrclient_poll(requester, 0, &item) == VRCLIENT_ERROR_NOT_CONNECTED,
        "closed by the caller");
  handles[0] = handles[1] = handles[2] = NULL;
  vrclient_destroy(listener);
  vrclient_destroy(player);
  vrclient_destroy(requester);
}

static void check_dead_and_closing(int dead_port, int closing_port, int full_port) {
  vrclient_handle* c = vrclient_create();
  vrclient_item item;
  int r, polls = 0;
  check(c != NULL, "create");
  if (c == NULL) return;
  r = vrclient_connect(c, NULL, dead_port, 5000);
  check(r == VRCLIENT_ERROR_CONNECT && !vrclient_is_connected(c), "no service: %s: %s", vrclient_status_text(r),
        text_of(c));

  r = vrclient_connect(c, NULL, closing_port, 5000);
  check(r == VRCLIENT_OK, "connect to a peer that closes: %s", text_of(c));
  if (r == VRCLIENT_OK) {
    const time_t end = time(NULL) + 10;
    do {
      r = vrclient_poll(c, 100, &item);
      ++polls;
    } while (r == VRCLIENT_NOTHING && time(NULL) <= end);
    check(r == VRCLIENT_ERROR_CLOSED && !vrclient_is_connected(c), "the peer closed: %s: %s",
          vrclient_status_text(r), text_of(c));
    check(vrclient_poll(c, 0, &item) == VRCLIENT_ERROR_NOT_CONNECTED, "then not connected");
    check(vrclient_request_video(c, "/v", 0) == VRCLIENT_ERROR_NOT_CONNECTED, "no request when closed");
  }

  if (full_port > 0) {
    r = vrclient_connect(c, NULL, full_port, 300);
    check(r == VRCLIENT_ERROR_TIMEOUT && !vrclient_is_connected(c), "a full queue: %s: %s", vrclient_status_text(r),
          text_of(c));
  }
  vrclient_destroy(c);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s PORT DEAD_PORT CLOSING_PORT [FULL_PORT]\n", argv[0]);
    return 2;
  }
  check_without_connection();
  check_with_service(atoi(argv[1]));
  check_dead_and_closing(atoi(argv[2]), atoi(argv[3]), argc > 4 ? atoi(argv[4]) : 0);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
