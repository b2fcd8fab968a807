'use strict';
// Starting and stopping the anvil node that serves the local chain.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const anvilBin = path.join(__dirname, '..', 'node_modules', '.bin', 'anvil');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function rpcAnswers(url) {
  try {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_chainId', params: [] }),
      signal: AbortSignal.timeout(1000),
    });
    return res.ok;
  } catch {
    return false;
  }
}

// A zombie counts as gone: whoever adopted it may not reap it soon.
function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/// Starts anvil in its own process group so it outlives the caller, logging to `logFile` (appending
/// when `appendLog`). With a `stateFile` the chain starts from that file when it exists and writes
/// itself back to it when stopped. Returns { pid, url } once it answers; throws (after stopping
/// it) when it does not.
async function startAnvil({ port, chainId, logFile, stateFile = '', appendLog = false }) {
  const url = `http://127.0.0.1:${port}`;
  if (await rpcAnswers(url)) throw new Error(`something already answers on ${url}`);

  fs.mkdirSync(path.dirname(logFile), { recursive: true });
  const log = fs.openSync(logFile, appendLog ? 'a' : 'w');
  const child = spawn(
    anvilBin,
    [
      ...['--host', '127.0.0.1', '--port', String(port), '--chain-id', String(chainId), '--block-time', '1'],
      // anvil finalizes two "slots in an epoch" behind the head, 64 blocks by default: more than a
      // whole one-minute mining epoch. One slot puts the finalized block 2 behind, close to BNB
      // Smart Chain's fast finality, so the miner's reads at the finalized block stay current.
      ...['--slots-in-an-epoch', '1'],
      // Blocks, transactions and receipts come back too, so a restarted chain answers for its past.
      ...(stateFile ? ['--state', stateFile] : []),
    ],
    { detached: true, stdio: ['ignore', log, log] },
  );
  fs.closeSync(log);
  child.unref();
  const pid = child.pid;
  if (pid === undefined) throw new Error(`could not start ${anvilBin}`);

  for (let waited = 0; waited < 30000; waited += 200) {
    if (!isRunning(pid)) break;
    if (await rpcAnswers(url)) return { pid, url };
    await sleep(200);
  }
  await stopAnvil(pid);
  const tail = fs.readFileSync(logFile, 'utf8').split('\n').slice(-5).join('\n');
  throw new Error(`anvil did not come up on ${url}:\n${tail}`);
}

/// Stops the anvil process `pid` if it is still one; other processes with a reused pid are left alone.
/// It has `patienceMs` to end by itself (to write its state file) before it is killed.
async function stopAnvil(pid, patienceMs = 5000) {
  let cmdline;
  try {
    cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return false;
  }
  if (!cmdline.includes('anvil')) return false;
  process.kill(pid, 'SIGTERM');
  for (let waited = 0; waited < patienceMs && isRunning(pid); waited += 100) await sleep(100);
  if (isRunning(pid)) process.kill(pid, 'SIGKILL');
  return true;
}

module.exports = { startAnvil, stopAnvil, isRunning };
