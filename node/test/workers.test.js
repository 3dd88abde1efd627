'use strict';
// Several worker threads, each with databases of its own, look the same
// addresses up at once as the main thread does: the same answers in every
// mode, one image of the file in shared memory (one area, whose name every
// thread reports), and a worker's databases going with it.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { Worker } = require('worker_threads');
const { vorlaxen, packagePath, fixture, MODES } = require('./common');

const { Database } = vorlaxen;
const THREADS = 4;

const body = `
const { parentPort, workerData } = require('worker_threads');
const { Database } = require(workerData.packagePath);
const out = {};
for (const mode of workerData.modes) {
  const db = new Database(workerData.file, { mode });
  const answers = [];
  for (let round = 0; round < 20; ++round) {
    for (const address of workerData.addresses) answers.push(JSON.stringify([db.lookup(address), db.network(address)]));
  }
  out[mode] = { area: db.metadata().area, answers };
  if (mode !== 'shared') db.close();
}
parentPort.postMessage(out);
`;

function addresses() {
  const out = [];
  for (let i = 0; i < 256; ++i) out.push(`1.2.${i % 8}.${i}`, `198.51.${100 + (i % 3)}.${i}`, `2001:db8:${i % 4}::${i}`);
  return out;
}

test('worker threads: one handle each, one shared image, the same answers', async () => {
  const file = fixture('main.bin');
  const list = addresses();
  const workers = [];
  for (let i = 0; i < THREADS; ++i) {
    workers.push(new Promise((resolve, reject) => {
      const worker = new Worker(body, { eval: true, workerData: { packagePath, file, modes: MODES, addresses: list } });
      worker.once('message', resolve);
      worker.once('error', reject);
      worker.once('exit', (code) => code !== 0 && reject(new Error(`a worker exited with ${code}`)));
    }));
  }
  const results = await Promise.all(workers);
  for (const mode of MODES) {
    const db = new Database(file, { mode });
    const expected = [];
    for (let round = 0; round < 20; ++round) {
      for (const address of list) expected.push(JSON.stringify([db.lookup(address), db.network(address)]));
    }
    for (const result of results) assert.deepStrictEqual(result[mode].answers, expected, mode);
    if (mode === 'shared') {
      const { area } = db.metadata();
      for (const result of results) assert.strictEqual(result[mode].area, area);
      // One area for the file: the one all threads use.
      const areas = fs.readdirSync('/dev/shm').filter((name) => name.startsWith(path.basename(area).split('_').slice(0, 3).join('_')));
      assert.deepStrictEqual(areas, [path.basename(area)]);
    }
    db.close();
  }
});

test('worker threads: a worker ended with its databases open leaves the others working', async () => {
  const file = fixture('main.bin');
  const quit = `
const { parentPort, workerData } = require('worker_threads');
const { Database } = require(workerData.packagePath);
const kept = [];
for (const mode of ['file', 'cache', 'shared']) kept.push(new Database(workerData.file, { mode }));
parentPort.postMessage(kept.map((db) => db.lookup('1.2.3.4').countryShort).join());
setInterval(() => kept.forEach((db) => db.lookup('1.2.3.4')), 1);
`;
  for (let i = 0; i < 3; ++i) {
    const worker = new Worker(quit, { eval: true, workerData: { packagePath, file } });
    const message = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    assert.strictEqual(message, 'AU,AU,AU');
    await worker.terminate();
  }
  for (const mode of MODES) {
    const db = new Database(file, { mode });
    assert.strictEqual(db.lookup('1.2.3.4').countryShort, 'AU');
    db.close();
  }
});
