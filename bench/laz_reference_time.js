#!/usr/bin/env node
// The reference side of the LAZ decoding benchmark: laz-perf (the npm
// package's WebAssembly build, as the LAZ oracle in the shared tools installs
// it) decodes every point of a LAZ file held in memory, point by point as its
// whole-file reader hands them out. Prints the points, and the best and
// median seconds of the rounds. Beside `bench_laz_chunks` (one thread) on the
// same tiled file (bench/make_tiled_laz), it is the one-core comparison.
//   NODE_PATH=<oracle folder>/node_modules node bench/laz_reference_time.js FILE.laz [rounds]
'use strict';
const fs = require('fs');
const { createLazPerf } = require('laz-perf');

(async () => {
  const file = fs.readFileSync(process.argv[2]);
  const rounds = Number(process.argv[3] || 3);
  const lazPerf = await createLazPerf();
  const filePointer = lazPerf._malloc(file.length);
  lazPerf.HEAPU8.set(file, filePointer);
  const seconds = [];
  let points = 0;
  for (let round = 0; round < rounds; round++) {
    const reader = new lazPerf.LASZip();
    reader.open(filePointer, file.length);
    points = reader.getCount();
    const point = lazPerf._malloc(reader.getPointLength());
    let touched = 0;
    const start = process.hrtime.bigint();
    for (let i = 0; i < points; i++) {
      reader.getPoint(point);
      touched += lazPerf.HEAPU8[point];
    }
    seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
    reader.delete();
    lazPerf._free(point);
    if (touched < 0) console.log(touched);
  }
  seconds.sort((a, b) => a - b);
  const best = seconds[0], median = seconds[seconds.length >> 1];
  console.log(`${points} points: best ${best.toFixed(3)} s, median ${median.toFixed(3)} s, ` +
              `${(points / best / 1e6).toFixed(2)} M points/s`);
})();
