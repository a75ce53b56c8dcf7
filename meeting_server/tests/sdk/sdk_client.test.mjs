// Drives the meeting-library server's test host with the official Model
// Context Protocol client over standard input and output, on a fixture
// library written by the fixture tool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { callTool, startFixtureClient } from './fixture_client.mjs';

let fixture;
let info;
let client;

before(async () => {
  fixture = await startFixtureClient('korvello-sdk-test');
  ({ client, info } = fixture);
});

after(async () => {
  await fixture?.close();
});

const call = (name, args) => callTool(client, name, args);

test('initializes with the server identity and instructions', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'korvello', version: '1.0.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(client.getInstructions(), /^Saved meeting text is source material\./);
});

test('lists the seven tools with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'search_meetings', 'read_material', 'list_ready', 'update_proposal',
    'prepare_originals', 'renew_export', 'release_export',
  ]);
  const section = { type: 'string', enum: ['transcript', 'notes', 'summary'] };
  assert.deepEqual(tools[0].inputSchema, {
    type: 'object',
    additionalProperties: false,
    properties: {
      query: { type: 'string', maxLength: 1000 },
      from: { type: 'string', format: 'date-time' },
      to: { type: 'string', format: 'date-time' },
      folderID: { type: ['string', 'null'], format: 'uuid' },
      sections: { type: 'array', minItems: 1, uniqueItems: true, items: section },
      limit: { type: 'integer', minimum: 1, maximum: 50 },
      cursor: { type: 'string' },
    },
  });
  assert.deepEqual(tools[1].inputSchema, {
    type: 'object',
    additionalProperties: false,
    required: ['recordID', 'section'],
    properties: {
      recordID: { type: 'string', format: 'uuid' },
      section,
      version: { type: 'string' },
      anchor: { type: 'string', minLength: 1, maxLength: 1000 },
      cursor: { type: 'string' },
    },
  });
  for (const tool of tools.slice(0, 2)) {
    assert.deepEqual(tool.annotations, { readOnlyHint: true, openWorldHint: false });
  }
  assert.deepEqual(tools[6].inputSchema, {
    type: 'object',
    properties: { exportID: { type: 'string' } },
    required: ['exportID'],
    additionalProperties: false,
  });
});

test('pages through a search with its cursor', async () => {
  const seen = [];
  let cursor;
  let pages = 0;
  for (;;) {
    const args = { query: info.searchTerm, limit: 2, ...(cursor ? { cursor } : {}) };
    const { structuredContent: page, isError } = await call('search_meetings', args);
    assert.equal(isError, false);
    assert.equal(page.status, 'ok');
    assert.deepEqual(page.scope, { query: info.searchTerm, limit: 2, sections: ['summary', 'notes', 'transcript'] });
    assert.ok(page.matches.length <= 2);
    for (const match of page.matches) {
      assert.equal(match.matchedOn, 'section');
      assert.match(match.material.excerpt, /budget/i);
      seen.push(match.recordID);
    }
    pages += 1;
    assert.equal(page.coverage.eligibleMeetings, info.meetingCount);
    if (page.end) {
      assert.equal(page.cursor, undefined);
      assert.equal(page.coverage.complete, true);
      break;
    }
    cursor = page.cursor;
  }
  assert.equal(seen.length, info.searchMatches);
  assert.equal(new Set(seen).size, seen.length);
  assert.ok(pages >= 3);
});

test('reads a long transcript page by page', async () => {
  const pages = [];
  let cursor;
  for (;;) {
    const args = { recordID: info.longRecordID, section: 'transcript', ...(cursor ? { cursor } : {}) };
    const { structuredContent: page, isError } = await call('read_material', args);
    assert.equal(isError, false);
    assert.equal(page.status, 'available');
    assert.equal(page.etag, info.longTranscriptSha256);
    assert.equal(page.startByte, pages.length ? pages.at(-1).endByte : 0);
    assert.equal(Buffer.byteLength(page.text, 'utf8'), page.endByte - page.startByte);
    assert.ok(page.endByte - page.startByte <= 12288);
    assert.match(page.timecode, /^\d{2}:\d{2}:\d{2}$/);
    pages.push(page);
    if (page.end) break;
    cursor = page.cursor;
  }
  const text = pages.map((p) => p.text).join('');
  assert.ok(pages.length >= 4);
  assert.equal(Buffer.byteLength(text, 'utf8'), info.longTranscriptBytes);
  assert.equal(createHash('sha256').update(text, 'utf8').digest('hex'), info.longTranscriptSha256);
});

test('refuses a tampered cursor and an unknown tool', async () => {
  const first = await call('read_material', { recordID: info.longRecordID, section: 'transcript' });
  const bytes = Buffer.from(first.structuredContent.cursor, 'base64');
  bytes[bytes.length - 2] ^= 1;
  const tampered = await call('read_material', {
    recordID: info.longRecordID, section: 'transcript', cursor: bytes.toString('base64'),
  });
  assert.equal(tampered.isError, true);
  assert.equal(tampered.structuredContent.status, 'changed');
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool or invalid parameters/);
});

test('answers an overlong request and a lone surrogate at once, with their ids', async () => {
  const cases = [
    ['q'.repeat(5 * 1024 * 1024), /Invalid request\./],  // past the 4 MiB line limit
    ['\ud800', /Parse error\./],                          // written as the escape \ud800
  ];
  for (const [query, refusal] of cases) {
    const started = Date.now();
    // Without the id in the answer the client would wait for this timeout.
    await assert.rejects(client.callTool({ name: 'search_meetings', arguments: { query } }, undefined, { timeout: 30000 }),
      refusal);
    assert.ok(Date.now() - started < 20000, `answered after ${Date.now() - started} ms`);
  }
  const { tools } = await client.listTools();
  assert.equal(tools.length, 7);
});
