// Injected at document start into the main frame of the program's own pages. It is the page's only
// door to the host: command calls go to the ipc: scheme in call order, events come back through
// __deliver. The window shell's own page scripts (link opener, drag region) live here too.
(function () {
  'use strict';
  if (window.__QUILLBOX_HOST__) return;

  var settings = __QUILLBOX_SETTINGS__;

  // A screen without a compositing manager shows no translucency: the stylesheet then draws the
  // page opaque (the host changes the mark when a compositor starts or stops).
  if (settings.opaqueWindow && document.documentElement) {
    document.documentElement.setAttribute('data-window-opaque', '');
  }
  var sequence = 0;
  var handlers = new Map();
  var nextHandler = 1;
  // The host may send to a listener as soon as it registers it (deep links held for the page), which
  // can be before the listen answer gets here: such events wait for it.
  var pendingListens = 0;
  var early = [];

  // Large answers come through the web view's script-message reply: the call's response carries only
  // a token for them. The channel is taken now, before any page script could replace it.
  var answerChannel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillboxAnswer;
  var takeAnswer = answerChannel ? answerChannel.postMessage.bind(answerChannel) : null;

  // The host issues each document its page id and hands it out once, to the first ask after the
  // document began: this one, before any page script runs. Calls under another id are refused.
  var pageChannel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillboxPage;
  var pageId = pageChannel
    ? pageChannel.postMessage('').then(null, function (error) { throw 'the page has no bridge: ' + reason(error); })
    : Promise.reject('the page has no bridge');
  pageId.catch(function () {});

  // The calls go out through the engine's own fetch, whatever page code later puts in its place.
  var send = window.fetch.bind(window);
  var NativeRequest = window.Request;
  var NativeHeaders = window.Headers;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function reason(error) {
    return String(error && error.message ? error.message : error);
  }

  // Everything that can refuse a call (its name, its arguments, its header values) is built before the
  // call takes its number: a number once taken always reaches the host, or later calls would wait.
  function buildRequest(command, args, options) {
    var url;
    try {
      url = 'ipc://localhost/' + encodeURIComponent(command);
    } catch (error) {
      throw 'Command ' + command + ' cannot be sent: ' + reason(error);
    }
    var headers;
    var body;
    try {
      headers = new NativeHeaders();
      var extra = (options && options.headers) || {};
      Object.keys(extra).forEach(function (name) { headers.set(name, String(extra[name])); });
      if (isBytes(args)) {
        headers.set('Content-Type', 'application/octet-stream');
        body = args;
      } else {
        headers.set('Content-Type', 'application/json');
        body = JSON.stringify(args === undefined ? {} : args);
      }
      return new NativeRequest(url, { method: 'POST', headers: headers, body: body });
    } catch (error) {
      throw 'invalid args for command `' + command + '`: ' + reason(error);
    }
  }

  function handedOver(token, ok) {
    if (!takeAnswer) return Promise.reject('the answer could not be taken');
    return takeAnswer(token).then(
      function (text) {
        var value = JSON.parse(text);
        if (!ok) throw value;
        return value;
      },
      function (error) {
        throw reason(error);
      }
    );
  }

  function invoke(command, args, options) {
    var request;
    try {
      request = buildRequest(command, args, options);
    } catch (error) {
      return Promise.reject(typeof error === 'string' ? error : reason(error));
    }
    request.headers.set('X-Quillbox-Seq', String(sequence++));
    // Every call waits on the same id, so they go out in the order of their numbers.
    return pageId.then(function (id) {
      request.headers.set('X-Quillbox-Page', id);
      return send(request);
    }).then(
      function (response) {
        var kind = response.headers.get('Content-Type') || '';
        var ok = response.ok;
        if (kind.indexOf('application/octet-stream') === 0) {
          return response.arrayBuffer().then(function (bytes) {
            if (!ok) throw new TextDecoder().decode(bytes);
            return bytes;
          });
        }
        if (kind.indexOf('application/x-quillbox-handoff') === 0) {
          return response.text().then(function (token) { return handedOver(token, ok); });
        }
        return response.text().then(function (text) {
          var value = text.length ? JSON.parse(text) : null;
          if (!ok) throw value;
          return value;
        });
      },
      function (error) {
        throw reason(error);
      }
    );
  }

  function listenSettled() {
    pendingListens--;
    if (pendingListens === 0) early = [];
  }

  function listen(event, handler) {
    var id = nextHandler++;
    pendingListens++;
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id }).then(
      function (eventId) {
        handlers.set(eventId, { event: event, handler: handler });
        var waiting = early.filter(function (message) { return message.id === eventId; });
        early = early.filter(function (message) { return message.id !== eventId; });
        listenSettled();
        waiting.forEach(deliver);
        return function unlisten() {
          handlers.delete(eventId);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId }).then(function () {});
        };
      },
      function (error) {
        listenSettled();
        throw error;
      }
    );
  }

  function deliver(message) {
    var entry = handlers.get(message.id);
    if (!entry) {
      if (pendingListens > 0) early.push(message);
      return;
    }
    if (entry.event !== message.event) return;
    try {
      entry.handler({ event: message.event, id: message.id, payload: message.payload });
    } catch (error) {
      console.error(error);
    }
  }

  Object.defineProperty(window, '__QUILLBOX_HOST__', {
    value: Object.freeze({
      platform: settings.platform,
      version: settings.shellVersion,
      // Loopback stand-ins of a test run, in place of the build's addresses (automation only).
      services: Object.freeze(settings.services || {}),
      invoke: invoke,
      listen: listen,
      __deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });

  // Links that leave the page open in the user's browser.
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    var external = link.target === '_blank' || e.ctrlKey || e.shiftKey;
    var allowed = ['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) !== -1;
    if (!external || url.origin === window.location.origin || !allowed) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.error(err); });
  });

  // Drag region of the frameless window: only a press on the marked element itself (not on its
  // buttons) moves the window; the second press of a double click toggles maximize.
  document.addEventListener('mousedown', function (e) {
    var target = e.target;
    if (e.button !== 0 || !target || !target.hasAttribute) return;
    var mark = target.getAttribute('data-host-drag-region');
    if (mark === null || mark === 'false') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command, {}).catch(function (err) { console.error(err); });
  }, true);

  // Message boxes go to the host's dialog service. The host cannot answer synchronously, so alert
  // returns at once, and confirm (which the permission tables do not grant) never reports consent.
  function text(value) {
    return value === undefined ? '' : String(value);
  }
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: text(message) }).catch(function (err) { console.error(err); });
  };
  window.confirm = function (message) {
    invoke('plugin:dialog|confirm', { message: text(message) }).catch(function (err) { console.error(err); });
    return false;
  };

  // Web notifications through the host's notification service. The permission starts undecided and
  // takes the host's answer as soon as it comes.
  var notificationPermission = 'default';
  function HostNotification(title, options) {
    if (!(this instanceof HostNotification)) {
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    }
    var data = {};
    var given = options || {};
    Object.keys(given).forEach(function (name) { data[name] = given[name]; });
    data.title = text(title);
    if (data.body !== undefined) data.body = text(data.body);
    this.title = data.title;
    this.body = data.body === undefined ? '' : data.body;
    invoke('plugin:notification|notify', { options: data }).catch(function (err) { console.error(err); });
  }
  HostNotification.prototype.close = function () {};
  Object.defineProperty(HostNotification, 'permission', {
    enumerable: true,
    get: function () { return notificationPermission; },
  });
  HostNotification.requestPermission = function (callback) {
    return invoke('plugin:notification|request_permission', {}).then(function (answer) {
      notificationPermission = answer;
      if (typeof callback === 'function') callback(answer);
      return answer;
    });
  };
  Object.defineProperty(window, 'Notification', { value: HostNotification, writable: true, configurable: true });
  invoke('plugin:notification|is_permission_granted', {}).then(
    function (granted) {
      if (notificationPermission === 'default' && typeof granted === 'boolean') {
        notificationPermission = granted ? 'granted' : 'denied';
      }
    },
    function () {}
  );
})();
