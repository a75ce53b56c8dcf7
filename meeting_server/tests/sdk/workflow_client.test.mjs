// Drives the workflow tools of the meeting-library server's test host with
// the official Model Context Protocol client: proposals for ready meetings,
// leased export copies, and the export sweep that runs without any call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { callTool, startFixtureClient } from './fixture_client.mjs';

let fixture;
let info;
let client;

before(async () => {
  fixture = await startFixtureClient('korvello-workflow-test');
  ({ client, info } = fixture);
});

after(async () => {
  await fixture?.close();
});

const call = (name, args) => callTool(client, name, args);

async function ok(name, args) {
  const { structuredContent, isError } = await call(name, args);
  assert.equal(isError, false, JSON.stringify(structuredContent));
  return structuredContent;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function listReady() {
  return (await ok('list_ready', {})).proposals;
}

test('lists ready meetings with excerpts and claims one', async () => {
  const proposals = await listReady();
  assert.deepEqual(proposals.map((p) => p.recordID), info.readyRecordIDs);
  // Summary first, then notes, then the transcript.
  assert.deepEqual(proposals.map((p) => p.excerptSection), ['summary', 'transcript', 'notes']);
  assert.equal(proposals[0].excerpt, 'Short summary of sync 1.');
  assert.match(proposals[1].excerpt, /^\*\*Speaker 1\*\* \[00:00:01\]\nWelcome to the weekly sync\./);
  assert.equal(proposals[2].excerpt, info.longNotes);
  for (const p of proposals) {
    assert.equal(p.state, 'prepared');
    assert.equal(p.revision, 1);
    assert.ok(p.title && p.date && p.readyAt && p.version);
  }

  const claim = { proposalID: proposals[0].proposalID, recordIDs: [proposals[0].recordID], expectedRevision: 1, action: 'claim' };
  const claimed = await ok('update_proposal', claim);
  assert.equal(claimed.status, 'applied');
  assert.equal(claimed.state, 'claimed');
  assert.equal(claimed.revision, 2);
  assert.equal((await ok('update_proposal', claim)).status, 'already_applied');
  const stale = await ok('update_proposal', { ...claim, expectedRevision: 5 });
  assert.equal(stale.status, 'conflict');
  assert.equal(stale.revision, 2);
  // Still on offer in manual mode, no longer in scheduled mode.
  assert.equal((await listReady())[0].state, 'claimed');
  const scheduled = (await ok('list_ready', { mode: 'scheduled' })).proposals;
  assert.deepEqual(scheduled.map((p) => p.recordID), info.readyRecordIDs.slice(1));

  const bad = await call('update_proposal', { ...claim, recordIDs: [] });
  assert.equal(bad.isError, true);
  assert.equal(bad.structuredContent.status, 'invalid_input');
});

async function prepareLong() {
  const long = (await listReady()).find((p) => p.recordID === info.longRecordID.toUpperCase());
  assert.ok(long);
  const before = Date.now();
  const reply = await ok('prepare_originals', {
    items: [
      { recordID: info.longRecordID, section: 'transcript', version: long.version },
      { recordID: info.longRecordID, section: 'notes', version: long.version },
      { recordID: info.longRecordID, section: 'summary', version: long.version },
    ],
  });
  return { reply, before, after: Date.now() };
}

test('prepares exact copies under a lease, renews and releases them', async () => {
  const { reply, before, after } = await prepareLong();
  assert.match(reply.exportID, /^[0-9a-f-]{36}$/);
  assert.match(reply.leaseUntil, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$/);
  // The server reads its clock at some moment of the call, between `before`
  // and `after` however long the call takes, and ends the lease 900 s after
  // that moment rounded up to a whole second (`after` is a truncated
  // millisecond, so the moment may lie up to 1 ms past it).
  const leaseUntil = Date.parse(reply.leaseUntil);
  assert.ok(leaseUntil >= Math.ceil(before / 1000) * 1000 + 900_000, `${reply.leaseUntil} before ${before}`);
  assert.ok(leaseUntil <= Math.ceil((after + 1) / 1000) * 1000 + 900_000, `${reply.leaseUntil} after ${after}`);

  const [transcript, notes, summary] = reply.items;
  assert.equal(transcript.status, 'available');
  assert.ok(transcript.file.endsWith('/1-transcript.md'));
  const bytes = readFileSync(transcript.file);
  assert.equal(bytes.length, info.longTranscriptBytes);
  assert.equal(sha256(bytes), info.longTranscriptSha256);
  assert.equal(transcript.sha256, info.longTranscriptSha256);
  assert.equal(transcript.byteCount, info.longTranscriptBytes);
  assert.equal(statSync(transcript.file).mode & 0o777, 0o600);
  assert.equal(readFileSync(notes.file, 'utf8'), info.longNotes);
  assert.deepEqual(summary, { recordID: info.longRecordID.toUpperCase(), section: 'summary', version: transcript.version, status: 'missing' });

  const until = new Date(leaseUntil + 3_600_000).toISOString();
  assert.deepEqual(await ok('renew_export', { exportID: reply.exportID, until }),
    { status: 'active', exportID: reply.exportID, leaseUntil: until });
  const shorter = await ok('renew_export', { exportID: reply.exportID, until: new Date(Date.now() + 60_000).toISOString() });
  assert.equal(shorter.leaseUntil, until);
  const tooFar = await call('renew_export', { exportID: reply.exportID, until: new Date(Date.now() + 25 * 3_600_000).toISOString() });
  assert.equal(tooFar.structuredContent.status, 'invalid_input');

  const released = await ok('release_export', { exportID: reply.exportID.toUpperCase() });
  assert.deepEqual(released, { status: 'released', exportID: reply.exportID });
  assert.equal(existsSync(dirname(transcript.file)), false);
  const gone = await call('renew_export', { exportID: reply.exportID, until });
  assert.equal(gone.structuredContent.status, 'unavailable');
});

test('an expired export disappears without any call', async () => {
  const { reply } = await prepareLong();
  const directory = dirname(reply.items[0].file);
  // Time passes for the lease: its end moves into the past, written as the
  // store writes it (a private file replaced by rename).
  const leasePath = join(directory, 'lease.json');
  const lease = JSON.parse(readFileSync(leasePath, 'utf8'));
  lease.leaseUntil = Date.now() / 1000 - 1;
  const temporary = join(directory, '.write-test');
  writeFileSync(temporary, JSON.stringify(lease), { mode: 0o600 });
  renameSync(temporary, leasePath);

  const started = Date.now();
  while (existsSync(directory)) {
    assert.ok(Date.now() - started < 8_000, 'the expired export was not swept within about 5 seconds');
    await delay(100);
  }
});
