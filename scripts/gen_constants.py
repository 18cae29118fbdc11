#!/usr/bin/env python3
"""Writes plugins/common/Constants.h, the string constants shared with the core.

The lists below are the source of truth; the header is generated from them.
Usage: gen_constants.py [OUTPUT]   (default: plugins/common/Constants.h of this tree)
"""

import os
import re
import sys

# Deployment settings: the operator of a deployment puts the real addresses here.
RELAY_URL = "https://relay.example.invalid/api/relay/getrelay.php"
DS_URL = "https://relay.example.invalid/api/ds/nerovads.php"
WEBSITE_URL = "http://www.example.invalid"
DIAG_HOST = "diag.example.invalid"

SPECIAL_CHARS = "#:?/\\$@!^&*()-;'><=+"


class Named:
    """A value whose name is fixed instead of derived."""

    def __init__(self, name, value):
        self.name = name
        self.value = value


class Alias:
    """A constant initialised from another constant."""

    def __init__(self, source, value):
        self.source = source
        self.value = value


# (prefix, comment, values) in header order.
COMMON = [
    ("PLUGIN_TYPE", "Plug-in kinds", [
        "CorePlugin", "ApplicationPlugin"]),
    ("CORE_CFG", "Section name and keys of the core's settings", [
        "Settings", "AppRoot", "LogRoot", "LogAsync", "KeepLog", "PurgeCount", "ErrorLogRoot",
        "EnableErrorLog", "LogLevel", "HttpPort", "UDPPort", "EnableDNS", "EnableDomain",
        "DomainServerPort", "WebAccess", "NetworkAccess", "MaxNetworkConnections", "RemoteAdmin",
        "Domain", "PluginListURL", "RSSURL", "DomainListURL", "DirectURLPrefix", "UsageStatsURL",
        "RelayServiceURL", "DSBaseURL", "HTTPProxyHost", "HTTPProxyPort", "NetworkInterface",
        "DefaultLanguage", "SSLAccess", "LAN_XFer_Size", "WAN_XFer_Size", "WAN_LAN_Redirect"]),
    ("PROFILE_CFG", "Section name and keys of the profile's settings", [
        "Settings", "DateFormat", "DisplayName", "Location", "Language", "AutoUpdate",
        "RemoteAccess", "LastRSSCheck", "RSSNews", "RSSNewsUpdated", "RemoteAccessAllowAll",
        "EnableUPnP", "NetworkSpeedLimit", "IPAllowAll", "AnonymousProfileToken",
        "AnonymousStatsLastUpdated", "AnonymousStats", "AnonymousUsageStatsData", "EnableRelay",
        "NeedAppUpdate"]),
    ("SVC", "Service names of the core", [
        "SyncProxyService", "TimerService", "EventNotifierService", "UPnPService", "UserManager",
        "DirMonitorService", "inotifyservice", "CoreNetworkService", "corehttpservice",
        "lookupservice", "DataShareService", "HTTPClientService", "CoreFTS", "corerelayservice"]),
    ("EVT", "System events", [
        "BOOT_APP_STARTUP_EVENT", "BOOT_APP_SHUTDOWN_EVENT", "BOOT_PROFILE_LOGIN_EVENT",
        "BOOT_PROFILE_LOGOUT_EVENT", "BOOT_PROFILE_PASSWORD_CHANGED", "BOOT_NETWORK_ENABLE_EVENT",
        "BOOT_NETWORK_DISABLE_EVENT", "NETWORK ONLINE", "NETWORK OFFLINE", "PEER_NETWORK_CONNECT",
        "PEER_NETWORK_DISCONNECT", "PEER_CONNECT", "PEER_DISCONNECT", "PEER_ONLINE",
        "PEER_OFFLINE", "PEER_LOOKUP_ONLINE", "PEER_LOOKUP_OFFLINE", "PEER_INITIATED_CONNECT",
        "GROUP ADDED", "GROUP REMOVED", "USER ADDED", "USER REMOVED", "GUEST ADDED",
        "GUEST REMOVED", "GROUP USER ADDED", "GROUP USER REMOVED", "FILE_RECEIVED",
        "FILE_REJECTED", "FILE_RECV_STARTED", "FILE_PROGRESS_INFO", "INVITATION_ACCEPTED",
        "USER_DATA_DIR_CHANGED", "USB_DEVICE_MOUNTED", "USB_DEVICE_UNMOUNTED", "HOTKEY_EVENT",
        "NEROVAMAIL_RECVD", "FILE_DOWNLOAD_STARTED", "BOOT_RELAY_ENABLE_EVENT",
        "BOOT_RELAY_DISABLE_EVENT"]),
    ("MSG", "Rows and fields of profile and mail messages", [
        "PROFILE", "PEERID", "USER_DATA_DIR", "MO_SET_ENV", "MS_ENV_SECURITY", "S_TOKEN",
        "NEROVAMAIL", "S_FROM", "S_TO", "S_SUBJECT", "S_NUM_ATTACHMENTS", "S_ATTACHMENT"]),
    ("SYS", "System rows", [
        "SYSTEM", "HOTKEY_EVENT"]),
    ("NET", "Network operations and fields", [
        "SEND", "LOOKUP", "PEER_DISCONNECT", "PEER_DISCONNECT_IDLE", "CONNECT", "DISCONNECT",
        "DISCONNECT_NOW", "DISCONNECTALL", "NETWORKLIMIT", "NetworkSendFailed", "DHHandshake",
        "DHResponse", "VERIFYPEER", "VERIFYPEERRESP", "VERIFYPEERINFO", "MSHandshake", "Network",
        "Channel", "PeerID", "USE_PUBLIC", "ConnectionMaster", "NetworkLimit", "NumPeerIDs",
        "VerifyPeerInfoID", "VerifyPeerInfoSeed", "VerifyPeerInfoAnswer", "Passphrase"]),
    ("FT", "File-transfer operations and fields", [
        "FILE_TX_REQ", "FILE_RECEIVED", "FILE_TX_REQ", "INIT_RECEIVE_FILE", "GET_CHUNK",
        "CHUNK_DATA", "CANCEL_TRANSFER", "ABANDON_TRANSFERS", "REMOVE_FT_AUTH", "SKIP_CHUNK",
        "FILE_INFO", "FILESENDERIP", "FILESENDERPORT", "FILESOURCEPATH", "FILEDESTINATIONPATH",
        "FILE_CHUNK_ID", "FILE_UNIQUE_ID", "FILE_TOTAL_CHUNKS", "FILE_SIZE", "FILE_TARGET_PEER",
        "FILE_GROUP_ID", "FILE_SOURCE_PEER", "FILE_ORIG_OWNER_PEER", "FileTXDirective",
        "FilePieceOffset", "FileReqOffset", "FileReqSize", "FilePieceSize", "FilePieceRecID",
        "FilePriority", "FilePieceChksum", "FileFullChksum", "FILE_FULL_SIZE", "FILE_SOURCE_SVC",
        "FILE_FT_CHUNK_CHKSUM", "FILE_TOKEN", "FILE_NAME", "FILE_CHUNK_SIZE", "FILE_COMPLETE"]),
    ("HTTP", "Rows and fields of HTTP requests and answers", [
        "HTTPRequest", "HTTPHeader", "HTTPRequest", "HTTPMethod", "HTTPFullURL", "CRED_SCHEME",
        "CRED_INFO", "CRED_ENCINFO", "HTTPClientIP", "HTTPClientPort", "HTTPServerIP",
        "HTTPServerPort", "Accept-Encoding", "HTTPHostName", "HTTPHostIP", "HTTPHostPort",
        "HTTPUserAgent", "HTTPResponse", "Status", "TransferEncoding", "Content-Length",
        "Content-Type", "Cache-Control", "Content-Disposition", "Content-Encoding",
        "AUTHENTICATION_REALM", "LOCATION", "SEND_FILE", "AUTH_COOKIE", "AUTH_COOKIE_TOKEN",
        "AUTH_COOKIE_TOKEN_USER", Named("HTTP_SPECIAL_CHARS", SPECIAL_CHARS)]),
    ("SYNC", "Operations and fields of the sync proxy and of data synchronisation", [
        "SYNC", "CANCELSYNC", "SyncProxyService", "Token", "PieceNum", "GetDelta", "DeltaList",
        "DataSync", "Operation", "StoreName", "RemoteStatus", "LocalStatus", "RemotePeer",
        "LocalPeer"]),
    ("TIMER", "Operations and fields of the timer service", [
        "START", "STOP", "TIMER", "TimerService", "Service", "Tag", "Interval", "NumRepeats"]),
    ("EVTN", "Operations and fields of the event notifier", [
        "SUBSCRIBE", "UNSUBSCRIBE", "UNSUBSCRIBEALL", "SIGNALEVENT", "BOOT_EVENT_NOTIFICATION",
        "EVENT", "EVENT_NAME", "EventNotifierService", "SubscriberName", "EventName"]),
    ("NETCTL", "Network control operations", [
        "ENABLE_UPNP", "DISABLE_UPNP", "ENABLE_RELAY", "DISABLE_RELAY"]),
    ("DIRMON", "Operations and fields of the directory monitor", [
        "REGISTER_FOLDER", "UNREGISTER_FOLDER", "UNREGISTER_ALL_FOLDERS",
        Alias("SVC_DIR_MONITOR_SERVICE", "DirMonitorService"), "SERVICE_NAME", "FOLDER_NAME",
        "DIR_CHANGED_NOTIFICATION", "PAYLOAD_DATA", "CHANGED_FOLDER_NAME", "WATCH_FOLDER",
        Alias("SVC_INOTIFYSERVICE", "inotifyservice"), "S_WATCH_FOLDER_NAME",
        "S_WATCH_FOLDER_TIMEOUT"]),
    ("USERMGR", "Rows and fields of the user manager", [
        "UserManager", "GroupAdded", "GroupID", "PeerAdded", "UserID", "GuestID"]),
    ("AUTH", "Row and fields of authentication data", [
        "BootAuthentication", "AuthRole", "EncryptionContext", "Seed", "IV"]),
    ("PEERINFO", "Row and fields of peer information", [
        "BootPeerInfo", "Location", "EmailId", "Name", "Image", "GroupID", "GMTOffset"]),
    ("GROUPINFO", "Row and fields of group information", [
        "BootGroupInfo", "GroupName", "GroupDescription", "GroupID", "GroupImage",
        "GroupPassword"]),
    ("INVITE", "Invitation kinds and states", [
        "SINGLEUSE", "MULTIPLEUSE", "SENT", "PENDING", "INCOMING", "ACCEPTED"]),
    ("MAIL", "Mail kinds and states", [
        "M", "O", "READ", "UNREAD", "DELIVERED", "UNDELIVERED", "DELIVERYFAILED", "SENT",
        "MS_FILE", "S_APP", "S_PATH"]),
]

DEFAULTS = [
    ("DEFAULT", "Default values", [
        "Nerova", "0.0.0.1", "approot", "logs", "nerova.log", "errorlogs", "plugindata",
        "userdata", "information", "", "", "", "",
        Named("DEFAULT_RELAY_URL", RELAY_URL), Named("DEFAULT_DS_URL", DS_URL),
        Named("DEFAULT_WEBSITE_URL", WEBSITE_URL), Named("DEFAULT_DIAG_HOST", DIAG_HOST),
        "1", "0", "clientca.pem", "clientcert.pem", "serverca.pem", "servercert.pem",
        "resources.zip", "all", "1 days", "5", "0", "english"]),
]

COMMON_COUNT = 311
DEFAULTS_COUNT = 29

# One-word exceptions first, then capital runs (leaving the last capital to a following
# lower-case word), capitalised or lower-case words, and digit runs.
WORD = re.compile(r"UPnP|XFer|IDs|[A-Z]+(?![a-z])|[A-Z][a-z]*|[a-z]+|[0-9]+")


def words_of(value):
    words = []
    for chunk in re.split(r"[^A-Za-z0-9]+", value):
        words.extend(WORD.findall(chunk))
    return [w.upper() for w in words]


def name_of(prefix, value):
    words = words_of(value)
    if "_" not in prefix and words and words[0] == prefix:
        words = words[1:]
    if not value:
        words = ["EMPTY"]
    return "_".join([prefix] + words)


def cpp_literal(text):
    out = []
    for ch in text:
        if ch in "\\\"":
            out.append("\\" + ch)
        elif " " <= ch <= "~":
            out.append(ch)
        else:
            raise ValueError("unexpected character %r" % ch)
    return '"' + "".join(out) + '"'


def render_part(sections, seen):
    lines = []
    count = 0
    for prefix, comment, entries in sections:
        lines.append("")
        lines.append("// " + comment)
        taken = {}
        for entry in entries:
            if isinstance(entry, Named):
                name = entry.name
                init = cpp_literal(entry.value)
            else:
                value = entry.value if isinstance(entry, Alias) else entry
                base = name_of(prefix, value)
                taken[base] = taken.get(base, 0) + 1
                name = base if taken[base] == 1 else "%s_%d" % (base, taken[base])
                init = entry.source if isinstance(entry, Alias) else cpp_literal(value)
            if isinstance(entry, Alias) and entry.source not in seen:
                raise ValueError("%s is initialised from unknown %s" % (name, entry.source))
            if name in seen:
                raise ValueError("duplicate name " + name)
            seen.add(name)
            lines.append("static const std::string %s = %s;" % (name, init))
            count += 1
    return lines, count


def render():
    seen = set()
    common, common_count = render_part(COMMON, seen)
    defaults, defaults_count = render_part(DEFAULTS, seen)
    if common_count != COMMON_COUNT or defaults_count != DEFAULTS_COUNT:
        raise ValueError("counts %d and %d, expected %d and %d"
                         % (common_count, defaults_count, COMMON_COUNT, DEFAULTS_COUNT))
    if len(SPECIAL_CHARS) != 20:
        raise ValueError("special character set must hold 20 characters")
    out = [
        "// Generated by scripts/gen_constants.py: change the script, not this file.",
        "//",
        "// Names shared with the core runtime. Every constant has internal linkage, so each",
        "// unit that includes this header holds its own copy. Define NEROVA_WITH_DEFAULTS",
        "// before including it to get the DEFAULT_ values as well; the two parts have their",
        "// own guards so that a later include with the macro still adds the defaults.",
        "",
        "#ifndef NEROVA_COMMON_CONSTANTS_H",
        "#define NEROVA_COMMON_CONSTANTS_H",
        "",
        "#include <string>",
    ]
    out += common
    out += [
        "",
        "#endif // NEROVA_COMMON_CONSTANTS_H",
        "",
        "#if defined(NEROVA_WITH_DEFAULTS) && !defined(NEROVA_COMMON_CONSTANTS_DEFAULTS_H)",
        "#define NEROVA_COMMON_CONSTANTS_DEFAULTS_H",
    ]
    out += defaults
    out += [
        "",
        "#endif // NEROVA_COMMON_CONSTANTS_DEFAULTS_H",
    ]
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: gen_constants.py [OUTPUT]\n")
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = argv[1] if len(argv) == 2 else os.path.join(root, "plugins", "common", "Constants.h")
    text = render()
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
