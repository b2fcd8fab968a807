'use strict';
// Brings up one chain per test suite through devnet/up and devnet/down, and the helpers the
// suites share: contracts bound to the development wallet, time travel, revert matching and
// a nonce search against the contract's own hit function.
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { ethers } = require('ethers');
const { compileContracts } = require('../../lib/compile');
const { devAccountJson } = require('../../lib/reference');

const run = promisify(execFile);
const devnetDir = path.join(__dirname, '..', '..');
const devKey = devAccountJson().privateKey;

/// Counts nonces locally, but forgets its count when a send fails (a reverting estimate): the
/// nonce it had taken stays unused, and every later transaction would wait behind the gap.
class CountingSigner extends ethers.NonceManager {
  async sendTransaction(tx) {
    try {
      return await super.sendTransaction(tx);
    } catch (err) {
      this.reset();
      throw err;
    }
  }
}

/// Starts a chain on `port` with extra devnet/up options; returns the description, a provider,
/// the development wallet (`signer`, `address`) and the three contracts bound to it, and `stop()`.
async function startChain(port, options = []) {
  const out = `out/test-${port}.json`;
  await run(path.join(devnetDir, 'up'), ['--port', String(port), '--out', out, ...options], { cwd: devnetDir });
  const desc = JSON.parse(fs.readFileSync(path.join(devnetDir, out), 'utf8'));
  // No cache of identical requests: the suites read the same view before and after a change.
  const provider = new ethers.JsonRpcProvider(desc.rpcUrl, undefined, {
    staticNetwork: true,
    pollingInterval: 100,
    cacheTimeout: -1,
  });
  const wallet = new ethers.Wallet(devKey, provider);
  // Nonces are counted here: right after a receipt the node's pending count can still lag.
  const signer = new CountingSigner(wallet);
  const compiled = compileContracts();
  const bind = (name, address) => new ethers.Contract(address, compiled[name].abi, signer);
  return {
    desc,
    provider,
    signer,
    address: wallet.address,
    pit: bind('QuarryPit', desc.contracts.mining),
    token: bind('CairnToken', desc.contracts.token),
    vault: bind('TicketVault', desc.contracts.lots),
    async stop() {
      provider.destroy();
      await run(path.join(devnetDir, 'down'), ['--out', out], { cwd: devnetDir });
    },
  };
}

/// Mines a block at Unix time `timestamp` (later than the latest block); the chain's clock
/// runs on from there. Returns that block's number: calls pinned to it see exactly that time,
/// however many blocks the chain has mined since.
async function travelTo(provider, timestamp) {
  const time = Number(timestamp);
  await provider.send('evm_setNextBlockTimestamp', [time]);
  await provider.send('evm_mine', []);
  // Asked raw: the provider's cached block number can predate the block just mined.
  for (let n = Number(await provider.send('eth_blockNumber', [])); n >= 0; n--) {
    const block = await provider.send('eth_getBlockByNumber', [ethers.toQuantity(n), false]);
    if (Number(block.timestamp) === time) return n;
    if (Number(block.timestamp) < time) break;
  }
  throw new Error(`no block at time ${time}`);
}

/// Asserts that `promise` reverts with the custom error `signature` (e.g. "EpochNotOpen()"),
/// matched by selector in the revert data, as the miner matches it.
async function rejectsWith(promise, signature) {
  const selector = ethers.id(signature).slice(0, 10);
  await assert.rejects(promise, (err) => {
    assert.equal(typeof err.data, 'string', `no revert data in: ${err.message}`);
    assert.equal(err.data.slice(0, 10), selector, `expected ${signature}, got ${err.data}`);
    return true;
  });
}

/// Searches nonces upwards from `start` for one whose hit under the job message for
/// (epoch, beneficiary, difficulty) meets the difficulty's target. Returns { nonce, hit }.
async function findNonce(pit, epoch, beneficiary, difficulty, start = 1n) {
  const msg = await pit.jobHeader(epoch, beneficiary, 0, difficulty);
  const height = BigInt(epoch) & 0xffffffffn;
  const n = await pit.tableSize();
  const target = ethers.MaxUint256 / BigInt(difficulty);
  for (let nonce = start; nonce < start + 10000n; nonce++) {
    const hit = await pit.hitFor(msg, nonce, height, n);
    if (BigInt(hit) < target) return { nonce, hit };
  }
  throw new Error(`no nonce below ${start + 10000n} meets difficulty ${difficulty}`);
}

module.exports = { startChain, travelTo, rejectsWith, findNonce, run, devnetDir };
