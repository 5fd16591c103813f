// Test driver added to the demo page by the demo e2e test: uses the page like a person would
// (clicks its buttons) and reports what the page shows to the test.
(async () => {
  const report = (name, value) =>
    fetch(`/e2e/result/${name}`, { method: 'POST', body: JSON.stringify(value) });
  const byId = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const value = test();
      if (value) return value;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const allowed = async (step) => {
    const end = Date.now() + 60000;
    while (Date.now() < end) {
      if ((await (await fetch(`/e2e/go/${step}`)).text()) === 'yes') return;
      await sleep(200);
    }
    throw new Error(`the test did not allow ${step}`);
  };
  const log = () => [...document.querySelectorAll('#log li')].map((li) => li.textContent);
  const listed = () => [...document.querySelectorAll('#printer-list li')];
  const simulated = () => listed().find((li) => li.textContent.includes('Simulated 80mm'));
  const events = () => Number(byId('usb-events').textContent.replace(/\D+/g, ''));
  try {
    (await until('the simulated printer in the list', simulated)).click();
    document.querySelector('button.print[data-sample="lt-fiscal"]').click();
    await until('the print answer', () => log().find((t) => t.includes('print_receipt (lt-fiscal)')));
    const img = await until('the printed receipt image', () => {
      const i = document.querySelector('#receipt-images img');
      return i && i.complete && i.naturalWidth > 0 && i;
    });
    await report('printed', {
      log: log(), chosen: byId('chosen').textContent, image: img.getAttribute('src'),
      imageWidth: img.naturalWidth,
    });

    await allowed('plug-cycle');
    const before = events();
    byId('unplug').click();
    await until('the list without a printer', () => events() > before && !simulated() &&
      listed().some((li) => li.textContent === 'No USB printer attached.'));
    await sleep(700); // past the 500 ms throttle of usb-change
    byId('plug').click();
    await until('the printer listed again', () => events() > before + 1 && simulated());
    await report('plug-cycle', { events: events() - before, log: log() });
  } catch (e) {
    await report('error', { message: String(e), log: log() });
  }
})();
