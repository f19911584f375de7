// Every log line of the remote client and the data server (the framing
// code's own lines are in hubrecord/VRPacket.h).
#pragma once
#include "logfacade/FixedLogLine.h"

inline constexpr const wchar_t* REMOTE_LOG_SOURCE = L"VRRemotSocket";
// Filled with playPath, playFormat and the sender's clientType.
inline constexpr FixedLogLine REMOTE_LOG_RECV_VIDEO{REMOTE_LOG_SOURCE, 70, LOG_INFORMATION,
                                                    L"recv 影像播放路径%s：播放格式 %d clientType=%d"};
inline constexpr FixedLogLine REMOTE_LOG_RECV_GAME{REMOTE_LOG_SOURCE, 82, LOG_INFORMATION,
                                                   L"recv 游戏播放路径%s：播放格式 %d clientType=%d"};
// Filled with playPath, playFormat and the receiving client's clientType.
inline constexpr FixedLogLine REMOTE_LOG_SEND_BACKUP{REMOTE_LOG_SOURCE, 153, LOG_ERROR,
                                                     L"备份区数据 send 影像播放路径%s：播放格式 %d clientType=%d"};
inline constexpr FixedLogLine REMOTE_LOG_SEND_PENDING{REMOTE_LOG_SOURCE, 176, LOG_INFORMATION,
                                                      L"send 影像播放路径%s：播放格式 %d clientType=%d"};
inline constexpr FixedLogLine REMOTE_LOG_CONNECT{REMOTE_LOG_SOURCE, 194, LOG_INFORMATION, L"connect ok"};
inline constexpr FixedLogLine REMOTE_LOG_CLOSE{REMOTE_LOG_SOURCE, 203, LOG_INFORMATION, L"close ok"};
// A frame whose message is not a valid VRIPC.VRIpcCmd is dropped: no echo,
// no change of the client's type, no keep-alive. Filled with the message
// length and the client's current clientType.
inline constexpr FixedLogLine REMOTE_LOG_UNDECODABLE{REMOTE_LOG_SOURCE, 62, LOG_INFORMATION,
                                                     L"Undecodable message dropped. messageLength = %u, clientType=%d"};
// The client sends faster than its echoes can go back; further echoes are
// dropped (the records are still acted on). Once per connection; filled
// with the limit and the client's clientType.
// A playback request found the pending queue full (a peer floods requests
// that nobody takes): the request is dropped, its echo still goes back.
// Budgeted per connection; filled with the record limit, the path byte limit
// and the sender's clientType.
inline constexpr FixedLogLine REMOTE_LOG_PENDING_FULL{
    REMOTE_LOG_SOURCE, 74, LOG_WARNING,
    L"Pending queue full (%u records or %u path bytes), playback request dropped. clientType=%d"};
inline constexpr FixedLogLine REMOTE_LOG_ECHO_DROPPED{REMOTE_LOG_SOURCE, 98, LOG_WARNING,
                                                      L"Echo queue full (%u records), echoes dropped. clientType=%d"};

inline constexpr const wchar_t* SERVER_MGR_LOG_SOURCE = L"VRServerMgr";
// Filled with the serialised record read as text and the addressed type.
inline constexpr FixedLogLine SERVER_MGR_LOG_TO_BACKUP{SERVER_MGR_LOG_SOURCE, 216, LOG_ERROR,
                                                       L"客户端未找到，存入备份发送区：%s clientType = %d"};
// The record for an absent client found the backup queue full: it is
// dropped instead of being kept (line 216 is not written for it). Budgeted;
// filled with the record limit, the path byte limit and the addressed type.
inline constexpr FixedLogLine SERVER_MGR_LOG_BACKUP_FULL{
    SERVER_MGR_LOG_SOURCE, 222, LOG_WARNING,
    L"Backup queue full (%u records or %u path bytes), record dropped. clientType = %d"};
