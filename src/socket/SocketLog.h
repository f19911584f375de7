// Every log line of the socket transport.
#pragma once
#include "logfacade/FixedLogLine.h"

// VRSocket: failures of the socket interface, each with the system's error
// code of the failed call.
inline constexpr const wchar_t* SOCKET_LOG_SOURCE = L"Src\\Socket\\VRSocket";
inline constexpr FixedLogLine SOCKET_LOG_STARTUP{SOCKET_LOG_SOURCE, 44, LOG_ERROR, L"socket 初始化失败 Error:%u"};
inline constexpr FixedLogLine SOCKET_LOG_CREATE{SOCKET_LOG_SOURCE, 67, LOG_ERROR, L"Failed to socket. Error:%u"};
inline constexpr FixedLogLine SOCKET_LOG_BIND{SOCKET_LOG_SOURCE, 104, LOG_ERROR, L"Failed to bind. Error:%u"};
inline constexpr FixedLogLine SOCKET_LOG_LISTEN{SOCKET_LOG_SOURCE, 119, LOG_ERROR, L"Failed to listen. Error:%u"};
inline constexpr FixedLogLine SOCKET_LOG_ACCEPT{SOCKET_LOG_SOURCE, 140, LOG_ERROR, L"Failed to accept. Error:%u"};
inline constexpr FixedLogLine SOCKET_LOG_SEND{SOCKET_LOG_SOURCE, 200, LOG_ERROR, L"socket Failed to send. Error:%u"};
inline constexpr FixedLogLine SOCKET_LOG_RECV{SOCKET_LOG_SOURCE, 220, LOG_ERROR, L"socket Failed to Recv. Error:%u"};

// VRServerSock: the loop's progress, and the close of a connection whose
// peer does not read what is queued for it.
inline constexpr const wchar_t* SERVER_LOG_SOURCE = L"Src\\Socket\\VRServerSock";
inline constexpr FixedLogLine SERVER_LOG_START_BEGIN{SERVER_LOG_SOURCE, 66, LOG_INFORMATION, L"VRServerSock Start begin"};
inline constexpr FixedLogLine SERVER_LOG_START_END{SERVER_LOG_SOURCE, 92, LOG_INFORMATION, L"VRServerSock Start end"};
inline constexpr FixedLogLine SERVER_LOG_STOP_BEGIN{SERVER_LOG_SOURCE, 100, LOG_INFORMATION, L"VRServerSock Stop begin"};
inline constexpr FixedLogLine SERVER_LOG_STOP_END{SERVER_LOG_SOURCE, 117, LOG_INFORMATION, L"VRServerSock Stop end"};
// Filled with the limit and the bytes queued.
inline constexpr FixedLogLine SERVER_LOG_SEND_BACKLOG{SERVER_LOG_SOURCE, 160, LOG_ERROR,
                                                      L"Send backlog over %u bytes, closing connection. Queued:%u"};

// Every slot was taken and a connection waited at the listener: the one
// open longest without ever sending a whole message gave up its slot.
// Budgeted per connection; filled with the number of slots and how long it
// had been open.
inline constexpr FixedLogLine SERVER_LOG_RECLAIM{SERVER_LOG_SOURCE, 170, LOG_WARNING,
                                                 L"All %u slots taken, closing connection that never sent a message. Open:%u ms"};

// Debug channel, once per process when the first loop starts: whether the
// sends of a loop step go to the system in one io_uring submission, or one
// send per socket (io_uring refused with the error code, or the environment
// variable VR_SOCKET_BATCH=single). Each is a fact about the start, not a
// failure, so it says "Info:" where the debug channel's failure reports say
// "Error:": someone reading the journal must not take it for one.
inline constexpr unsigned SERVER_DEBUG_LINE_SEND_BATCH = 71;
inline constexpr const wchar_t* SERVER_DEBUG_SEND_BATCH_URING =
    L"File:Src\\Socket\\VRServerSock,Line:71,Info:sends of a loop step batched in one io_uring submission";
inline constexpr const wchar_t* SERVER_DEBUG_SEND_BATCH_SINGLE =
    L"File:Src\\Socket\\VRServerSock,Line:71,Info:io_uring unavailable (error %u); one send per socket";
inline constexpr const wchar_t* SERVER_DEBUG_SEND_BATCH_FORCED =
    L"File:Src\\Socket\\VRServerSock,Line:71,Info:one send per socket (VR_SOCKET_BATCH=single)";
