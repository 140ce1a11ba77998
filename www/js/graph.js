// The load-profile graph of the data page: draws the [milliseconds, value]
// pairs of the element #graphData on the canvas #graphCanvas with a time axis
// in local hours and a value axis. Dragging across the plot shows that
// stretch alone; the button #graphWhole shows the whole period again.
(function () {
  'use strict';

  var MINUTE = 60000;
  var HOUR = 60 * MINUTE;
  var DAY = 24 * HOUR;
  var TIME_STEPS = [15 * MINUTE, 30 * MINUTE, HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR, DAY, 2 * DAY, 7 * DAY];
  var MARGIN = { left: 72, right: 24, top: 16, bottom: 48 };
  var LABEL_WIDTH = 90;
  var LINE = '#1e3c6e';
  var GRID = '#dde4ee';
  var AXIS = '#1f2933';

  var canvas = document.getElementById('graphCanvas');
  var caption = document.getElementById('graphCaption');
  var whole = document.getElementById('graphWhole');
  var context = canvas.getContext('2d');
  var points = readPoints();
  var interval = shortestInterval(points);
  var view = wholePeriod();
  var dragFrom = null;

  // A value the server wrote as nan or inf is left out, not the whole graph.
  function readPoints() {
    try {
      var text = document.getElementById('graphData').textContent.replace(/-?\b(nan|inf)\b/gi, 'null');
      var parsed = JSON.parse(text);
      return parsed.filter(function (p) { return p[0] !== null && p[1] !== null; });
    } catch (error) {
      return [];
    }
  }

  // The profile's interval: the shortest step between two points. A longer
  // step is a gap, and the line breaks there.
  function shortestInterval(list) {
    var shortest = Infinity;
    for (var i = 1; i < list.length; i++) {
      var step = list[i][0] - list[i - 1][0];
      if (step > 0 && step < shortest) shortest = step;
    }
    return shortest === Infinity ? 30 * MINUTE : shortest;
  }

  function wholePeriod() {
    if (points.length === 0) return { from: 0, to: 1 };
    var from = points[0][0];
    var to = points[points.length - 1][0];
    return { from: from, to: Math.max(to, from + interval) };
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function dayText(time) {
    var d = new Date(time);
    return pad(d.getDate()) + '.' + pad(d.getMonth() + 1) + '.' + d.getFullYear();
  }
  function hourText(time) {
    var d = new Date(time);
    return pad(d.getHours()) + ':' + pad(d.getMinutes());
  }
  function localMidnight(time) {
    var d = new Date(time);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  }

  function plotArea() {
    return {
      left: MARGIN.left,
      top: MARGIN.top,
      width: canvas.width - MARGIN.left - MARGIN.right,
      height: canvas.height - MARGIN.top - MARGIN.bottom
    };
  }

  function visible() {
    return points.filter(function (p) { return p[0] >= view.from && p[0] <= view.to; });
  }

  // A value step of 1, 2 or 5 times a power of ten giving about five lines.
  function valueStep(span) {
    var rough = span / 5;
    var power = Math.pow(10, Math.floor(Math.log10(rough)));
    var factors = [1, 2, 5, 10];
    for (var i = 0; i < factors.length; i++) if (rough <= factors[i] * power) return factors[i] * power;
    return 10 * power;
  }

  function timeStep(span, width) {
    for (var i = 0; i < TIME_STEPS.length; i++) if ((span / TIME_STEPS[i]) * LABEL_WIDTH <= width) return TIME_STEPS[i];
    return TIME_STEPS[TIME_STEPS.length - 1] * Math.ceil((span / width) * LABEL_WIDTH / TIME_STEPS[TIME_STEPS.length - 1]);
  }

  function valueRange(shown) {
    var low = 0;
    var high = 0;
    shown.forEach(function (p) {
      low = Math.min(low, p[1]);
      high = Math.max(high, p[1]);
    });
    if (high === low) high = low + 1;
    var step = valueStep(high - low);
    return { low: Math.floor(low / step) * step, high: Math.ceil(high / step) * step, step: step };
  }

  function drawValueAxis(area, range, y) {
    context.textAlign = 'right';
    context.textBaseline = 'middle';
    var decimals = Math.max(0, -Math.floor(Math.log10(range.step)));
    for (var v = range.low; v <= range.high + range.step / 2; v += range.step) {
      var at = Math.round(y(v)) + 0.5;
      context.strokeStyle = GRID;
      context.beginPath();
      context.moveTo(area.left, at);
      context.lineTo(area.left + area.width, at);
      context.stroke();
      context.fillStyle = AXIS;
      context.fillText(v.toFixed(decimals), area.left - 6, at);
    }
    context.save();
    context.translate(14, area.top + area.height / 2);
    context.rotate(-Math.PI / 2);
    context.textAlign = 'center';
    context.fillText('кВт*ч, кВар*ч', 0, 0);
    context.restore();
  }

  // Lines at whole local hours; a label of the hour, and of the date at midnight.
  function drawTimeAxis(area, x) {
    var step = timeStep(view.to - view.from, area.width);
    context.textAlign = 'center';
    context.textBaseline = 'top';
    for (var t = localMidnight(view.from); t <= view.to; t += step) {
      if (t < view.from) continue;
      var at = Math.round(x(t)) + 0.5;
      context.strokeStyle = GRID;
      context.beginPath();
      context.moveTo(at, area.top);
      context.lineTo(at, area.top + area.height);
      context.stroke();
      context.fillStyle = AXIS;
      context.fillText(hourText(t), at, area.top + area.height + 6);
      if (new Date(t).getHours() === 0 || step >= DAY) context.fillText(dayText(t), at, area.top + area.height + 22);
    }
  }

  function drawProfile(shown, x, y) {
    context.strokeStyle = LINE;
    context.fillStyle = LINE;
    context.lineWidth = 2;
    context.beginPath();
    shown.forEach(function (p, i) {
      var gap = i === 0 || p[0] - shown[i - 1][0] > 1.5 * interval;
      if (gap) context.moveTo(x(p[0]), y(p[1]));
      else context.lineTo(x(p[0]), y(p[1]));
    });
    context.stroke();
    context.lineWidth = 1;
    if (shown.length > 200) return;
    shown.forEach(function (p) {
      context.beginPath();
      context.arc(x(p[0]), y(p[1]), 2.5, 0, 2 * Math.PI);
      context.fill();
    });
  }

  function drawAxes(area) {
    context.strokeStyle = AXIS;
    context.beginPath();
    context.moveTo(area.left + 0.5, area.top);
    context.lineTo(area.left + 0.5, area.top + area.height + 0.5);
    context.lineTo(area.left + area.width, area.top + area.height + 0.5);
    context.stroke();
  }

  function describe(shown) {
    if (points.length === 0) return 'Нет данных для графика: выберите одно направление и период, за который есть данные.';
    var highest = shown.reduce(function (top, p) { return Math.max(top, p[1]); }, -Infinity);
    return dayText(view.from) + ' ' + hourText(view.from) + ' – ' + dayText(view.to) + ' ' + hourText(view.to) +
      ': значений ' + shown.length + (shown.length ? ', наибольшее ' + highest : '');
  }

  function draw(selectionTo) {
    var area = plotArea();
    var shown = visible();
    var range = valueRange(shown);
    var x = function (t) { return area.left + ((t - view.from) / (view.to - view.from)) * area.width; };
    var y = function (v) { return area.top + area.height - ((v - range.low) / (range.high - range.low)) * area.height; };
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.font = '12px sans-serif';
    drawValueAxis(area, range, y);
    drawTimeAxis(area, x);
    drawAxes(area);
    drawProfile(shown, x, y);
    if (dragFrom !== null && selectionTo !== undefined) {
      context.fillStyle = 'rgba(30, 60, 110, 0.15)';
      context.fillRect(Math.min(dragFrom, selectionTo), area.top, Math.abs(selectionTo - dragFrom), area.height);
    }
    caption.textContent = describe(shown);
  }

  function canvasX(event) {
    var box = canvas.getBoundingClientRect();
    var area = plotArea();
    var at = ((event.clientX - box.left) * canvas.width) / box.width;
    return Math.min(Math.max(at, area.left), area.left + area.width);
  }

  function timeAt(at) {
    var area = plotArea();
    return view.from + ((at - area.left) / area.width) * (view.to - view.from);
  }

  canvas.addEventListener('mousedown', function (event) {
    if (points.length) dragFrom = canvasX(event);
  });
  canvas.addEventListener('mousemove', function (event) {
    if (dragFrom !== null) draw(canvasX(event));
  });
  window.addEventListener('mouseup', function (event) {
    if (dragFrom === null) return;
    var to = canvasX(event);
    var from = dragFrom;
    dragFrom = null;
    // A click, or a stretch narrower than one interval, changes nothing.
    var start = timeAt(Math.min(from, to));
    var end = timeAt(Math.max(from, to));
    if (Math.abs(to - from) > 4 && end - start >= interval) view = { from: start, to: end };
    draw();
  });
  whole.addEventListener('click', function () {
    view = wholePeriod();
    draw();
  });

  draw();
})();
