#!/usr/bin/python3
"""A fake Feishu Open Platform on 127.0.0.1, speaking the platform's wire protocol.

Run: /usr/bin/python3 fake_feishu.py   (prints "PORT <n>" on its first line, runs until killed)
One port serves the Open Platform API, the long connection and the accounts (registration) host.

Platform side
  POST /open-apis/auth/v3/tenant_access_token/internal   {"app_id","app_secret"} -> token, expire
  POST /open-apis/im/v1/messages?receive_id_type=chat_id  message create (Bearer token)
  PATCH /open-apis/im/v1/messages/{message_id}           card update {"content": card JSON text}; more
                                                          than 5 a second for one message: HTTP 429, 230020;
                                                          more than 50 a second or 1,000 a minute for the
                                                          app: HTTP 429, 99991400
  POST /open-apis/im/v1/files                             multipart upload (file_type, file_name, file)
  POST /callback/ws/endpoint                              {"AppID","AppSecret"} -> URL + ClientConfig
  GET  /ws/v2?...&device_id=..&service_id=..              WebSocket of protobuf (proto2) Frames
  POST /oauth/v1/app/registration                         device flow, begin / poll (form body)
Refusals come with HTTP 400 and a JSON body carrying code and msg, as the platform's do.

Control API (JSON in, JSON out)
  POST /_control/config        merge settings; keys:
      app_id, app_secret         accepted credentials (default cli_a1b2c3d4e5f60718 / fake-secret)
      token_expire               seconds of a token's life (default 7200); expired tokens are refused
      client_config              ClientConfig of the endpoint answer
      pong_config                ClientConfig sent in pongs (default: client_config)
      endpoint_codes             list of [code, msg] answered by the next endpoint requests, in turn
      message_refusal            {"code","msg"} for every message create, or null
      card_refusal               {"code","msg"} for every card (interactive) create, as for an app
                                 without the card permission, or null; such a request is logged
                                 with "refused": true
      upload_refusal             {"code","msg"} for every upload, or null
      update_refusal             {"status","code","msg"} for every card update, or null
      app_update_limits          [per second, per minute] of card updates for the whole app
                                 (default [50, 1000]); null: no limit. Refused ones carry
                                 "refused": 99991400 and "app_limited": true
      refuse_next                {"messages"|"uploads"|"updates"|"endpoint": [{"status","code","msg","after"}]}:
                                 the next requests of that kind are answered with these refusals, in
                                 turn (e.g. HTTP 429 + 99991400, HTTP 503); "after": the message is
                                 created first and the refusal answered anyway (a lost answer)
      answer_pings               false: pings are recorded but no pong is sent (a half-open link)
      silent_upgrade             n: the next n endpoint answers name a socket that accepts TCP and
                                 never answers the WebSocket upgrade
      registration               {"expires_in","interval","verification_uri","polls":[...]} where each
                                 poll is "pending", "slow_down", "denied", "expired", "success"
                                 (the last entry repeats); user_info / client_id / client_secret
  POST /_control/push          {"event": {...} | "payload": "text", "fragments": n, "reverse": bool,
                                "message_id": "..."} -> {"message_id", "sent"}: sends a data frame
                                (type event) to every open socket, split into n fragments
  POST /_control/push_message  {"chat_id","text","sender_open_id","sender_type","message_type",
                                "content","message_id","chat_type","fragments"} -> builds an
                                im.message.receive_v1 event (schema 2.0) and pushes it; the
                                answer's "sent_at" is when the frames went out (Unix seconds)
  POST /_control/push_card     {"operator_open_id","value","tag","open_message_id","open_chat_id",
                                "frame_type" ("card" default, or "event"), "fragments"} -> builds a
                                card.action.trigger callback (schema 2.0) and pushes it; answers
                                {"message_id" (the frame's), "event"}. The acknowledgement's answer
                                (its payload's "data", Base64 of JSON) is decoded into the ack's
                                "response"
  POST /_control/push_frames   {"frames": [...]} sends each to every open socket, in order; a frame is
                                {"SeqID","LogID","method","headers":[[k,v]...],"payload"(text) |
                                "payload_b64" | "payload_size" (that many "x")} or {"raw_b64": bytes}
                                (service defaults to the connection's); answer {"sent": sockets}
  POST /_control/drop          closes every open socket (the client should reconnect)
  POST /_control/revoke_tokens every token issued so far is refused from now on
  GET  /_control/requests      {"tokens","messages","delivered","uploads","acks","pings","endpoints",
                                "registrations","connects","silent_connects","open_sockets"};
                                messages are the create requests (body with "content" as sent, the
                                token used, "duplicate" for a repeated uuid); delivered are the
                                messages the chat shows (one per uuid, as the platform
                                de-duplicates), a card's with "versions" (every content it had, the
                                first included); updates are the PATCH requests; uploads carry file_type, file_name, filename, size,
                                sha256, file_key
  GET  /_control/upload?file_key=...  the uploaded bytes
"""
import asyncio
import base64
import hashlib
import json
import secrets
import sys
import time

from aiohttp import WSMsgType, web

# --- proto2 Frame / Header, by hand ---------------------------------------------------------


def _varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _field(no, wire, data):
    return _varint((no << 3) | wire) + data


def _bytes_field(no, data):
    return _field(no, 2, _varint(len(data)) + data)


def encode_frame(f):
    out = _field(1, 0, _varint(f.get("SeqID", 0)))
    out += _field(2, 0, _varint(f.get("LogID", 0)))
    out += _field(3, 0, _varint(f.get("service", 0)))
    out += _field(4, 0, _varint(f.get("method", 0)))
    for k, v in f.get("headers", []):
        out += _bytes_field(5, _bytes_field(1, k.encode()) + _bytes_field(2, v.encode()))
    for no, key in ((6, "payload_encoding"), (7, "payload_type")):
        if key in f:
            out += _bytes_field(no, f[key].encode())
    if "payload" in f:
        out += _bytes_field(8, f["payload"])
    if "LogIDNew" in f:
        out += _bytes_field(9, f["LogIDNew"].encode())
    return out


def _read_varint(buf, i):
    shift = n = 0
    while True:
        b = buf[i]
        i += 1
        n |= (b & 0x7F) << shift
        if not b & 0x80:
            return n, i
        shift += 7


def _fields(buf):
    i = 0
    while i < len(buf):
        key, i = _read_varint(buf, i)
        no, wire = key >> 3, key & 7
        if wire == 0:
            v, i = _read_varint(buf, i)
        elif wire == 2:
            ln, i = _read_varint(buf, i)
            v = bytes(buf[i:i + ln])
            i += ln
        else:
            raise InvalidInputError("unexpected wire type %d" % wire)
        yield no, v


def decode_frame(buf):
    f = {"headers": []}
    for no, v in _fields(buf):
        if no == 1:
            f["SeqID"] = v
        elif no == 2:
            f["LogID"] = v
        elif no == 3:
            f["service"] = v - (1 << 64) if v >= 1 << 63 else v
        elif no == 4:
            f["method"] = v
        elif no == 5:
            h = dict(_fields(v))
            if 1 not in h or 2 not in h:
                raise InvalidInputError("header misses a required field")
            f["headers"].append([h[1].decode(), h[2].decode()])
        elif no == 6:
            f["payload_encoding"] = v.decode()
        elif no == 7:
            f["payload_type"] = v.decode()
        elif no == 8:
            f["payload"] = v
        elif no == 9:
            f["LogIDNew"] = v.decode()
    for required in ("SeqID", "LogID", "service", "method"):
        if required not in f:
            raise InvalidInputError("missing required '%s'" % required)
    return f


# --- state ----------------------------------------------------------------------------------

DEFAULT_CONFIG = {"ReconnectCount": -1, "ReconnectInterval": 120, "ReconnectNonce": 30, "PingInterval": 120}


class State:
    def __init__(self):
        self.settings = {
            "app_id": "cli_a1b2c3d4e5f60718",
            "app_secret": "fake-secret",
            "token_expire": 7200,
            "client_config": dict(DEFAULT_CONFIG),
            "pong_config": None,
            "endpoint_codes": [],
            "message_refusal": None,
            "card_refusal": None,
            "upload_refusal": None,
            "update_refusal": None,
            "app_update_limits": [50, 1000],
            "refuse_next": {},
            "answer_pings": True,
            "silent_upgrade": 0,
            "registration": {"expires_in": 600, "interval": 5, "polls": ["success"]},
        }
        self.tokens = {}  # token -> expiry (monotonic)
        self.log = {k: [] for k in ("tokens", "messages", "delivered", "updates", "uploads", "acks", "pings", "endpoints",
                                    "registrations")}
        self.by_uuid = {}  # uuid -> the answer's data of the message it created
        self.by_message_id = {}  # message_id -> its entry in log["delivered"]
        self.update_times = {}  # message_id -> times of its accepted updates
        self.app_update_times = []  # times of the app's updates that the app-wide limit counted
        self.silent_connects = 0
        self.silent_port = 0
        self.uploads = {}
        self.sockets = set()
        self.connects = 0
        self.seq = 0
        self.service_id = 7
        self.devices = {}  # device_code -> poll index


S = State()


def refuse(code, msg, status=400):
    return web.json_response({"code": code, "msg": msg}, status=status)


def next_refusal(kind):
    queue = S.settings.get("refuse_next", {}).get(kind) or []
    return queue.pop(0) if queue else None


def refusal_response(r):
    return refuse(r.get("code", 0), r.get("msg", ""), r.get("status", 400))


def bearer_ok(request):
    auth = request.headers.get("Authorization", "")
    token = auth[7:] if auth.startswith("Bearer ") else ""
    expiry = S.tokens.get(token)
    return token, expiry is not None and time.monotonic() < expiry


async def token(request):
    body = await request.json()
    S.log["tokens"].append({"app_id": body.get("app_id"), "time": time.time()})
    if body.get("app_id") != S.settings["app_id"] or body.get("app_secret") != S.settings["app_secret"]:
        return refuse(10014, "app secret invalid")
    value = "t-" + secrets.token_hex(12)
    expire = int(S.settings["token_expire"])
    S.tokens[value] = time.monotonic() + expire
    return web.json_response({"code": 0, "msg": "ok", "tenant_access_token": value, "expire": expire})


INVALID_TOKEN = (99991663, "Invalid access token for authorization. Please make a request with token attached.")


async def messages(request):
    tok, ok = bearer_ok(request)
    if not ok:
        return refuse(*INVALID_TOKEN)
    raw = await request.read()
    body = json.loads(raw.decode("utf-8"))
    entry = {"receive_id_type": request.query.get("receive_id_type"), "body": body, "token": tok,
             "raw": raw.decode("utf-8"), "time": time.time()}
    S.log["messages"].append(entry)
    if request.query.get("receive_id_type") != "chat_id":
        return refuse(99992402, "field validation failed: receive_id_type")
    for key in ("receive_id", "msg_type", "content"):
        if not isinstance(body.get(key), str) or not body[key]:
            return refuse(99992402, "field validation failed: " + key)
    if body["msg_type"] not in ("text", "file", "interactive"):
        return refuse(230001, "invalid msg_type")
    try:
        content = json.loads(body["content"])
    except InvalidInputError:
        return refuse(230001, "invalid content, content is not a json string")
    if not isinstance(content, dict):
        return refuse(230001, "invalid content")
    if body["msg_type"] == "interactive":
        if len(raw) > CARD_LIMIT:
            return refuse(230025, "The length of the message content reaches its limit.")
        if not (content.get("elements") or content.get("body") or content.get("header")):
            return refuse(230099, "Failed to create card content")
        if S.settings["card_refusal"]:
            entry["refused"] = True
            return refuse(S.settings["card_refusal"]["code"], S.settings["card_refusal"]["msg"])
    elif ("text" if body["msg_type"] == "text" else "file_key") not in content:
        return refuse(230001, "invalid content")
    if body["msg_type"] == "file" and content["file_key"] not in S.uploads:
        return refuse(230001, "invalid file_key")
    if S.settings["message_refusal"]:
        r = S.settings["message_refusal"]
        return refuse(r["code"], r["msg"])
    refusal = next_refusal("messages")
    if refusal and not refusal.get("after"):
        return refusal_response(refusal)
    uuid = body.get("uuid") or ""
    if uuid and uuid in S.by_uuid:
        entry["duplicate"] = True
        data = S.by_uuid[uuid]
    else:
        message_id = "om_" + secrets.token_hex(16)
        data = {"message_id": message_id, "chat_id": body["receive_id"], "msg_type": body["msg_type"],
                "body": {"content": body["content"]}, "create_time": str(int(time.time() * 1000))}
        if uuid:
            S.by_uuid[uuid] = data
        shown = {"message_id": message_id, "chat_id": body["receive_id"], "msg_type": body["msg_type"],
                 "content": body["content"], "uuid": uuid, "time": time.time()}
        if body["msg_type"] == "interactive":
            shown["versions"] = [body["content"]]
        S.log["delivered"].append(shown)
        S.by_message_id[message_id] = shown
    if refusal:
        return refusal_response(refusal)
    return web.json_response({"code": 0, "msg": "success", "data": data})


CARD_LIMIT = 30 * 1024
UPDATES_PER_SECOND = 5


def updatable(content_text):
    try:
        card = json.loads(content_text)
    except InvalidInputError:
        return None
    if not isinstance(card, dict):
        return None
    return bool((card.get("config") or {}).get("update_multi"))


async def update_message(request):
    tok, ok = bearer_ok(request)
    if not ok:
        return refuse(*INVALID_TOKEN)
    message_id = request.match_info["message_id"]
    raw = await request.read()
    entry = {"message_id": message_id, "raw": raw.decode("utf-8", "replace"), "token": tok, "time": time.time()}
    S.log["updates"].append(entry)
    try:
        body = json.loads(raw.decode("utf-8"))
    except InvalidInputError:
        return refuse(99992402, "field validation failed: body")
    content = body.get("content") if isinstance(body, dict) else None
    if not isinstance(content, str) or not content:
        return refuse(99992402, "field validation failed: content")
    shown = S.by_message_id.get(message_id)
    if shown is None:
        return refuse(230001, "message not found", 400)
    if shown["msg_type"] != "interactive":
        return refuse(230001, "only cards can be updated")
    new = updatable(content)
    if new is None:
        return refuse(230001, "invalid content, content is not a json object")
    if len(raw) > CARD_LIMIT:
        return refuse(230025, "The length of the message content reaches its limit.")
    if not new or not updatable(shown["versions"][-1]):
        return refuse(230099, "card is not updatable: update_multi must be true in both cards")
    refusal = next_refusal("updates") or S.settings["update_refusal"]
    if refusal:
        entry["refused"] = refusal.get("code")
        return refusal_response(refusal)
    now = time.monotonic()
    limits = S.settings["app_update_limits"]
    if limits:
        S.app_update_times = [t for t in S.app_update_times if now - t < 60.0]
        last_second = sum(1 for t in S.app_update_times if now - t < 1.0)
        if last_second >= limits[0] or len(S.app_update_times) >= limits[1]:
            entry["refused"] = 99991400
            entry["app_limited"] = True
            return refuse(99991400, "request trigger frequency limit", 429)
        S.app_update_times.append(now)
    recent = [t for t in S.update_times.get(message_id, []) if now - t < 1.0]
    if len(recent) >= UPDATES_PER_SECOND:
        entry["refused"] = 230020
        S.update_times[message_id] = recent
        return refuse(230020, "This message is being updated too frequently, please try again later.", 429)
    recent.append(now)
    S.update_times[message_id] = recent
    shown["versions"].append(content)
    shown["content"] = content
    return web.json_response({"code": 0, "msg": "success", "data": {}})


MAX_UPLOAD = 30 * 1024 * 1024


async def files(request):
    tok, ok = bearer_ok(request)
    if not ok:
        return refuse(*INVALID_TOKEN)
    if not request.content_type.startswith("multipart/form-data"):
        return refuse(99992402, "multipart/form-data required")
    fields, data, filename = {}, None, None
    reader = await request.multipart()
    async for part in reader:
        if part.name == "file":
            filename = part.filename
            data = bytes(await part.read(decode=False))
        else:
            fields[part.name] = await part.text()
    entry = {"file_type": fields.get("file_type"), "file_name": fields.get("file_name"), "filename": filename,
             "size": len(data) if data is not None else -1,
             "sha256": hashlib.sha256(data).hexdigest() if data is not None else "", "token": tok,
             "time": time.time()}
    S.log["uploads"].append(entry)
    if not fields.get("file_type") or not fields.get("file_name") or data is None:
        return refuse(99992402, "field validation failed")
    if fields["file_type"] not in ("opus", "mp4", "pdf", "doc", "xls", "ppt", "stream", "mp3"):
        return refuse(234001, "Invalid request param: file_type")
    if len(data) == 0:
        return refuse(234010, "File's size can't be 0.")
    if len(data) > MAX_UPLOAD:
        return refuse(234006, "The file size exceed the max value.")
    if S.settings["upload_refusal"]:
        r = S.settings["upload_refusal"]
        return refuse(r["code"], r["msg"])
    refusal = next_refusal("uploads")
    if refusal:
        return refusal_response(refusal)
    key = "file_v3_" + secrets.token_hex(12)
    S.uploads[key] = data
    entry["file_key"] = key
    return web.json_response({"code": 0, "msg": "success", "data": {"file_key": key}})


async def endpoint(request):
    body = await request.json()
    S.log["endpoints"].append({"AppID": body.get("AppID"), "locale": request.headers.get("locale"),
                               "user_agent": request.headers.get("User-Agent"), "time": time.time()})
    if S.settings["endpoint_codes"]:
        code, msg = S.settings["endpoint_codes"].pop(0)
        if code != 0:
            return refuse(code, msg, 200)
    refusal = next_refusal("endpoint")
    if refusal:
        return refusal_response(refusal)
    if body.get("AppID") != S.settings["app_id"] or body.get("AppSecret") != S.settings["app_secret"]:
        return refuse(514, "auth failed", 200)
    port = request.transport.get_extra_info("sockname")[1]
    if S.settings["silent_upgrade"] > 0:
        S.settings["silent_upgrade"] -= 1
        port = S.silent_port
    device = secrets.token_hex(8)
    url = ("ws://127.0.0.1:%d/ws/v2?fpid=493&aid=552564&device_id=%s&access_key=%s&service_id=%d&ticket=%s"
           % (port, device, secrets.token_hex(8), S.service_id, secrets.token_hex(8)))
    return web.json_response({"code": 0, "msg": "ok", "data": {"URL": url,
                                                            "ClientConfig": S.settings["client_config"]}})


async def ws_handler(request):
    if request.query.get("service_id") != str(S.service_id) or not request.query.get("device_id"):
        return web.Response(status=403, text="bad ticket")
    ws = web.WebSocketResponse(autoping=True)
    await ws.prepare(request)
    S.sockets.add(ws)
    S.connects += 1
    try:
        async for msg in ws:
            if msg.type != WSMsgType.BINARY:
                continue
            try:
                frame = decode_frame(msg.data)
            except (InvalidInputError, IndexError) as error:
                S.log["acks"].append({"error": str(error)})
                continue
            headers = dict(frame["headers"])
            if frame["method"] == 0 and headers.get("type") == "ping":
                S.log["pings"].append({"time": time.time(), "service": frame["service"],
                                       "SeqID": frame["SeqID"], "LogID": frame["LogID"], "headers": frame["headers"]})
                if not S.settings["answer_pings"]:
                    continue
                config = S.settings["pong_config"] or S.settings["client_config"]
                await ws.send_bytes(encode_frame({"SeqID": 0, "LogID": 0, "service": S.service_id, "method": 0,
                                                  "headers": [["type", "pong"]],
                                                  "payload": json.dumps(config).encode()}))
            elif frame["method"] == 1:
                payload = frame.get("payload", b"")
                try:
                    parsed = json.loads(payload.decode("utf-8"))
                except InvalidInputError:
                    parsed = None
                response = None
                if isinstance(parsed, dict) and isinstance(parsed.get("data"), str):
                    # A callback's answer: the JSON text of the answer, Base64-encoded.
                    try:
                        response = json.loads(base64.b64decode(parsed["data"], validate=True).decode("utf-8"))
                    except InvalidInputError:
                        response = {"undecodable": parsed["data"]}
                S.log["acks"].append({"SeqID": frame["SeqID"], "LogID": frame["LogID"], "service": frame["service"],
                                      "headers": frame["headers"], "message_id": headers.get("message_id"),
                                      "payload": parsed, "response": response, "time": time.time()})
    finally:
        S.sockets.discard(ws)
    return ws


def build_event(spec):
    message_id = spec.get("message_id") or "om_" + secrets.token_hex(16)
    content = spec.get("content")
    if content is None:
        content = json.dumps({"text": spec.get("text", "")}, ensure_ascii=False)
    now = str(int(time.time() * 1000))
    return {"schema": "2.0",
            "header": {"event_id": secrets.token_hex(16), "event_type": "im.message.receive_v1", "create_time": now,
                       "token": "", "app_id": S.settings["app_id"], "tenant_key": "fake_tenant"},
            "event": {"sender": {"sender_id": {"union_id": "on_" + secrets.token_hex(8), "user_id": "u1",
                                               "open_id": spec.get("sender_open_id", "ou_fake_user")},
                                 "sender_type": spec.get("sender_type", "user"), "tenant_key": "fake_tenant"},
                      "message": {"message_id": message_id, "root_id": "", "parent_id": "", "create_time": now,
                                  "chat_id": spec.get("chat_id", "oc_fake_chat"),
                                  "chat_type": spec.get("chat_type", "p2p"),
                                  "message_type": spec.get("message_type", "text"), "content": content,
                                  "mentions": []}}}


async def push_payload(payload, fragments, reverse, message_id, frame_type="event"):
    fragments = max(1, int(fragments))
    size = -(-len(payload) // fragments)
    parts = [payload[i * size:(i + 1) * size] for i in range(fragments)]
    trace = secrets.token_hex(8)
    frames = []
    for seq, part in enumerate(parts):
        S.seq += 1
        frames.append({"SeqID": S.seq, "LogID": S.seq + 1000, "service": S.service_id, "method": 1,
                       "headers": [["type", frame_type], ["message_id", message_id], ["sum", str(fragments)],
                                   ["seq", str(seq)], ["trace_id", trace]],
                       "payload": part})
    if reverse:
        frames.reverse()
    sent = 0
    for ws in list(S.sockets):
        for f in frames:
            await ws.send_bytes(encode_frame(f))
        sent += 1
    return sent


async def control_push(request):
    spec = await request.json()
    if "payload" in spec:
        payload = spec["payload"].encode("utf-8")
    else:
        payload = json.dumps(spec["event"], ensure_ascii=False).encode("utf-8")
    message_id = spec.get("message_id") or secrets.token_hex(10)
    sent = await push_payload(payload, spec.get("fragments", 1), spec.get("reverse", False), message_id)
    return web.json_response({"message_id": message_id, "sent": sent})


async def control_push_message(request):
    spec = await request.json()
    event = build_event(spec)
    payload = json.dumps(event, ensure_ascii=False).encode("utf-8")
    frame_id = secrets.token_hex(10)
    sent_at = time.time()
    sent = await push_payload(payload, spec.get("fragments", 1), spec.get("reverse", False), frame_id)
    return web.json_response({"message_id": frame_id, "sent": sent, "event": event, "sent_at": sent_at})


def build_card_action(spec):
    now = str(int(time.time() * 1000))
    return {"schema": "2.0",
            "header": {"event_id": secrets.token_hex(16), "token": "c-" + secrets.token_hex(12), "create_time": now,
                       "event_type": "card.action.trigger", "tenant_key": "fake_tenant",
                       "app_id": S.settings["app_id"]},
            "event": {"operator": {"tenant_key": "fake_tenant", "user_id": "u1",
                                   "open_id": spec.get("operator_open_id", "ou_fake_user"),
                                   "union_id": "on_" + secrets.token_hex(8)},
                      "token": "c-" + secrets.token_hex(12),
                      "action": {"value": spec.get("value", {}), "tag": spec.get("tag", "button")},
                      "host": "im_message",
                      "context": {"open_message_id": spec.get("open_message_id", "om_fake_card"),
                                  "open_chat_id": spec.get("open_chat_id", "oc_fake_chat")}}}


async def control_push_card(request):
    spec = await request.json()
    event = build_card_action(spec)
    payload = json.dumps(event, ensure_ascii=False).encode("utf-8")
    frame_id = secrets.token_hex(10)
    sent = await push_payload(payload, spec.get("fragments", 1), False, frame_id, spec.get("frame_type", "card"))
    return web.json_response({"message_id": frame_id, "sent": sent, "event": event})


async def control_push_frames(request):
    spec = await request.json()
    out = []
    for f in spec.get("frames", []):
        if "raw_b64" in f:
            out.append(base64.b64decode(f["raw_b64"]))
            continue
        frame = {"SeqID": f.get("SeqID", 0), "LogID": f.get("LogID", 0), "service": f.get("service", S.service_id),
                 "method": f.get("method", 1), "headers": f.get("headers", [])}
        if "payload" in f:
            frame["payload"] = f["payload"].encode("utf-8")
        elif "payload_b64" in f:
            frame["payload"] = base64.b64decode(f["payload_b64"])
        elif "payload_size" in f:
            frame["payload"] = b"x" * int(f["payload_size"])
        out.append(encode_frame(frame))
    sent = 0
    for ws in list(S.sockets):
        try:
            for data in out:
                await ws.send_bytes(data)
            sent += 1
        except (ConnectionError, RuntimeError):
            pass  # the client closed the socket meanwhile (as it should on an oversize frame)
    return web.json_response({"sent": sent})


async def silent_peer(reader, writer):
    # Accepts the connection and reads the upgrade request, never answering it.
    S.silent_connects += 1
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()


async def control_config(request):
    S.settings.update(await request.json())
    return web.json_response(S.settings)


async def control_drop(request):
    for ws in list(S.sockets):
        await ws.close()
    return web.json_response({"dropped": True})


async def control_revoke(request):
    S.tokens.clear()
    return web.json_response({"revoked": True})


async def control_requests(request):
    out = dict(S.log)
    out["connects"] = S.connects
    out["silent_connects"] = S.silent_connects
    out["open_sockets"] = len(S.sockets)
    return web.json_response(out)


async def control_upload(request):
    data = S.uploads.get(request.query.get("file_key", ""))
    if data is None:
        return web.Response(status=404)
    return web.Response(body=data)


# --- registration (device flow) -------------------------------------------------------------

def reg_error(error, description=""):
    body = {"error": error}
    if description:
        body["error_description"] = description
    return web.json_response(body, status=400)


async def registration(request):
    form = dict(await request.post())
    reg = S.settings["registration"]
    S.log["registrations"].append({"form": form, "time": time.time(), "content_type": request.content_type})
    action = form.get("action")
    if action == "begin":
        code = "dc_" + secrets.token_hex(8)
        S.devices[code] = 0
        body = {"device_code": code, "user_code": "ABCD-EFGH",
                "verification_uri": "https://open.feishu.cn/page/cli",
                "verification_uri_complete": reg.get("verification_uri",
                                                     "https://open.feishu.cn/page/cli?user_code=ABCD-EFGH"),
                "expires_in": reg.get("expires_in", 600), "interval": reg.get("interval", 5)}
        for key in ("expires_in", "interval"):
            if reg.get(key) is None:
                del body[key]
        return web.json_response(body)
    if action == "poll":
        code = form.get("device_code")
        if code not in S.devices:
            return reg_error("invalid_grant", "unknown device_code")
        polls = reg.get("polls") or ["success"]
        step = polls[min(S.devices[code], len(polls) - 1)]
        S.devices[code] += 1
        if step == "pending":
            return reg_error("authorization_pending")
        if step == "slow_down":
            return reg_error("slow_down")
        if step == "denied":
            return reg_error("access_denied", "用户拒绝了授权")
        if step == "expired":
            return reg_error("expired_token", "device_code 已过期")
        return web.json_response({"client_id": reg.get("client_id", "cli_0123456789abcdef"),
                                  "client_secret": reg.get("client_secret", "new-app-secret"),
                                  "user_info": reg.get("user_info", {"open_id": "ou_scanner",
                                                                     "tenant_brand": "feishu"})})
    return reg_error("invalid_request", "unknown action")


def main():
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_post("/open-apis/auth/v3/tenant_access_token/internal", token)
    app.router.add_post("/open-apis/im/v1/messages", messages)
    app.router.add_patch("/open-apis/im/v1/messages/{message_id}", update_message)
    app.router.add_post("/open-apis/im/v1/files", files)
    app.router.add_post("/callback/ws/endpoint", endpoint)
    app.router.add_get("/ws/v2", ws_handler)
    app.router.add_post("/oauth/v1/app/registration", registration)
    app.router.add_post("/_control/config", control_config)
    app.router.add_post("/_control/push", control_push)
    app.router.add_post("/_control/push_message", control_push_message)
    app.router.add_post("/_control/push_frames", control_push_frames)
    app.router.add_post("/_control/push_card", control_push_card)
    app.router.add_post("/_control/drop", control_drop)
    app.router.add_post("/_control/revoke_tokens", control_revoke)
    app.router.add_get("/_control/requests", control_requests)
    app.router.add_get("/_control/upload", control_upload)

    async def start():
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0)
        await site.start()
        silent = await asyncio.start_server(silent_peer, "127.0.0.1", 0)
        S.silent_port = silent.sockets[0].getsockname()[1]
        port = site._server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        await asyncio.Event().wait()

    asyncio.run(start())


if __name__ == "__main__":
    main()
