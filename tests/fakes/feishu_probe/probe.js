// Proves the fake Feishu platform against the platform's official Node client: the API client
// gets a token, sends a message and uploads a file, sends a card and updates it in place; the
// WebSocket client connects, receives an event split into fragments (sent out of order) and
// acknowledges it once, and answers a card callback in its acknowledgement, which the fake reads.
// Usage: node probe.js http://127.0.0.1:PORT   (the fake's default credentials)
'use strict';
const crypto = require('crypto');
const lark = require('@larksuiteoapi/node-sdk');

const domain = process.argv[2];
const appId = process.argv[3] || 'cli_a1b2c3d4e5f60718';
const appSecret = process.argv[4] || 'fake-secret';

function fail(message) {
  console.error('PROBE FAILED: ' + message);
  process.exit(1);
}

async function control(method, path, body) {
  const res = await fetch(domain + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

async function until(what, check, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  fail('timed out waiting for ' + what);
}

async function api() {
  const client = new lark.Client({ appId, appSecret, domain, loggerLevel: lark.LoggerLevel.error });
  const sent = await client.im.message.create({
    params: { receive_id_type: 'chat_id' },
    data: { receive_id: 'oc_probe', msg_type: 'text', content: JSON.stringify({ text: '探针 ✓' }),
            uuid: crypto.randomUUID() },
  });
  if (!sent || sent.code !== 0) fail('message create: ' + JSON.stringify(sent));
  const bytes = crypto.randomBytes(70000);
  const upload = await client.im.file.create({
    data: { file_type: 'stream', file_name: 'probe.bin', file: bytes },
  });
  const fileKey = upload && (upload.file_key || (upload.data && upload.data.file_key));
  if (!fileKey) fail('file create: ' + JSON.stringify(upload));
  const log = await control('GET', '/_control/requests');
  const msg = log.messages[log.messages.length - 1];
  if (!msg || JSON.parse(msg.body.content).text !== '探针 ✓') fail('message not recorded as sent');
  const up = log.uploads[log.uploads.length - 1];
  const digest = crypto.createHash('sha256').update(bytes).digest('hex');
  if (!up || up.size !== bytes.length || up.sha256 !== digest || up.file_name !== 'probe.bin')
    fail('upload not recorded intact: ' + JSON.stringify(up));
  if (log.tokens.length < 1) fail('no token request');
  const card = { config: { update_multi: true }, header: { title: { tag: 'plain_text', content: '下载中' } },
                 elements: [{ tag: 'div', text: { tag: 'lark_md', content: '1/2' } }] };
  const created = await client.im.message.create({
    params: { receive_id_type: 'chat_id' },
    data: { receive_id: 'oc_probe', msg_type: 'interactive', content: JSON.stringify(card), uuid: crypto.randomUUID() },
  });
  const cardId = created && created.data && created.data.message_id;
  if (!cardId) fail('card create: ' + JSON.stringify(created));
  card.elements[0].text.content = '2/2';
  const patched = await client.im.message.patch({ path: { message_id: cardId }, data: { content: JSON.stringify(card) } });
  if (!patched || patched.code !== 0) fail('card update: ' + JSON.stringify(patched));
  const shown = (await control('GET', '/_control/requests')).delivered.find((m) => m.message_id === cardId);
  if (!shown || shown.versions.length !== 2 || JSON.parse(shown.versions[1]).elements[0].text.content !== '2/2')
    fail('card versions: ' + JSON.stringify(shown));
  console.log('api ok: token, message, upload ' + fileKey + ', card and its update');
}

async function longConnection() {
  const received = [];
  const presses = [];
  const answer = { toast: { type: 'info', content: '已取消' },
                   card: { type: 'raw', data: { config: { update_multi: true }, elements: [] } } };
  const dispatcher = new lark.EventDispatcher({}).register({
    'im.message.receive_v1': async (data) => { received.push(data); },
    'card.action.trigger': async (data) => { presses.push(data); return answer; },
  });
  const ws = new lark.WSClient({ appId, appSecret, domain, loggerLevel: lark.LoggerLevel.error });
  ws.start({ eventDispatcher: dispatcher });
  await until('connection', async () => (await control('GET', '/_control/requests')).open_sockets >= 1);
  await until('ping', async () => (await control('GET', '/_control/requests')).pings.length >= 1);
  const pushed = await control('POST', '/_control/push_message',
    { chat_id: 'oc_probe', text: '请下载 https://www.youtube.com/watch?v=abc ' + 'x'.repeat(3000),
      fragments: 3, reverse: true });
  await until('event', async () => received.length >= 1);
  const event = received[0];
  if (event.message.chat_id !== 'oc_probe' || !JSON.parse(event.message.content).text.startsWith('请下载'))
    fail('event content: ' + JSON.stringify(event).slice(0, 300));
  const log = await until('acknowledgement', async () => {
    const l = await control('GET', '/_control/requests');
    return l.acks.some((a) => a.message_id === pushed.message_id) ? l : null;
  });
  await new Promise((r) => setTimeout(r, 500));
  const acks = (await control('GET', '/_control/requests')).acks.filter((a) => a.message_id === pushed.message_id);
  if (acks.length !== 1) fail('expected one acknowledgement, got ' + acks.length);
  const ack = acks[0];
  const keys = ack.headers.map((h) => h[0]);
  if (!keys.includes('biz_rt') || !ack.payload || ack.payload.code !== 200)
    fail('acknowledgement: ' + JSON.stringify(ack));
  if (log.pings[0].service !== 7) fail('ping service: ' + JSON.stringify(log.pings[0]));
  console.log('ws ok: fragmented event received and acknowledged');

  // This client takes card callbacks from frames of type "event" (it leaves "card" frames alone).
  const pushedCard = await control('POST', '/_control/push_card',
    { operator_open_id: 'ou_presser', value: { action: 'cancel', job: 'j1' }, open_message_id: 'om_card',
      open_chat_id: 'oc_probe', frame_type: 'event' });
  await until('card callback', async () => presses.length >= 1);
  const press = presses[0];
  if (press.operator.open_id !== 'ou_presser' || press.action.value.job !== 'j1' ||
      press.context.open_message_id !== 'om_card')
    fail('card callback content: ' + JSON.stringify(press).slice(0, 300));
  const cardAck = await until('card acknowledgement', async () => {
    const l = await control('GET', '/_control/requests');
    return l.acks.find((a) => a.message_id === pushedCard.message_id);
  });
  if (!cardAck.payload || cardAck.payload.code !== 200 || JSON.stringify(cardAck.response) !== JSON.stringify(answer))
    fail('card acknowledgement: ' + JSON.stringify(cardAck));
  console.log('ws ok: card callback answered in its acknowledgement');
  ws.close && ws.close({ force: true });
}

(async () => {
  await api();
  await longConnection();
  console.log('PROBE OK');
  process.exit(0);
})().catch((e) => fail(e && e.stack ? e.stack : String(e)));
