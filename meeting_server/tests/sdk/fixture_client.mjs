// The fixture both client tests start from: a library written by the fixture
// tool in a private scratch folder, served by the test host, and the official
// Model Context Protocol client connected to it over standard input and output.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const host = process.env.KORVELLO_MCP_HOST;
const fixtureTool = process.env.KORVELLO_MCP_FIXTURE;
assert.ok(host && fixtureTool, 'KORVELLO_MCP_HOST and KORVELLO_MCP_FIXTURE must name the test executables');

// Returns { client, info, close }: `info` is what the fixture tool printed.
export async function startFixtureClient(name) {
  const scratch = mkdtempSync(join(tmpdir(), `${name}-`));
  const root = join(scratch, 'Korvello');
  const info = JSON.parse(execFileSync(fixtureTool, [root], { encoding: 'utf8' }));
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: host, args: [root], stderr: 'inherit' }));
  return {
    client,
    info,
    async close() {
      await client.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// Calls a tool and checks the reply's two forms agree: one text item holding
// the JSON of the structured content.
export async function callTool(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result;
}
