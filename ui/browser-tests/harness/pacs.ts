// The PACS download queue over a bridge the page is given (the benchmark's
// gateway proxy), reachable as window.clvPacs.
import { PRIORITY, PacsDownloadQueue, type QueueBridge } from '../../app/downloadQueue';
import { registerImageBytes } from '../../viewer/loader';
import { readReportObject } from '../../viewer/reports';

Object.assign(window, {
  clvPacs: {
    PRIORITY,
    /** A queue whose series lists and images come from these two functions. */
    makeQueue(loadSeriesList: QueueBridge['loadSeriesList'], fetchImage: QueueBridge['fetchImage']) {
      return new PacsDownloadQueue({
        node: () => null,
        loadSeriesList,
        fetchImage,
        registerImageBytes,
        readReportObject: (b) => readReportObject(b instanceof Uint8Array ? b : new Uint8Array(b)),
      });
    },
    registerImageBytes,
  },
});
