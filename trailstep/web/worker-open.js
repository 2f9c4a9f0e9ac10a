// The console page's worker, the program with its module inside, as one
// function (it ends in worker-close.js): the page makes its worker from
// this function's own text, called with what the worker is to know
// (console-worker.js): {lock, capacity}.
function kelvaraTrailstep(setup) {
