// Page integration script: runs in the top-level document of every page of the main window.
(function () {
  'use strict';
})();
