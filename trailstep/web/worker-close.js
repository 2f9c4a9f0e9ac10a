}  // kelvaraTrailstep (worker-open.js)
