// The vector diagram of the chosen set of instantaneous values. Each option
// of #vectorSet is valued "PFANGA PFANGB PFANGC PHANGB PHANGC", in degrees:
// Ua points up, Ub and Uc lie their angles from Ua clockwise, and each
// current lies its phase's power-factor angle from its voltage, clockwise
// (lagging).
(function () {
  'use strict';

  var PHASES = [
    { name: 'A', colour: '#c8a000' },
    { name: 'B', colour: '#008000' },
    { name: 'C', colour: '#c00000' }
  ];
  var CURRENT_LENGTH = 0.6;

  var choice = document.getElementById('vectorSet');
  var caption = document.getElementById('vectorCaption');
  var canvas = document.getElementById('vectorCanvas');
  var context = canvas.getContext('2d');

  function chosenAngles() {
    var option = choice.options[choice.selectedIndex];
    if (!option || option.disabled) return null;
    var numbers = option.value.split(' ').map(Number);
    if (numbers.length !== 5 || numbers.some(function (n) { return !isFinite(n); })) return null;
    return { label: option.textContent, factor: numbers.slice(0, 3), voltage: [0, numbers[3], numbers[4]] };
  }

  function tip(degrees, length) {
    var radians = (degrees * Math.PI) / 180;
    var centre = canvas.width / 2;
    var radius = canvas.width * 0.38 * length;
    return { x: centre + radius * Math.sin(radians), y: centre - radius * Math.cos(radians) };
  }

  function arrow(degrees, length, colour, label, dashed) {
    var centre = canvas.width / 2;
    var end = tip(degrees, length);
    var radians = (degrees * Math.PI) / 180;
    context.strokeStyle = colour;
    context.fillStyle = colour;
    context.lineWidth = 3;
    context.setLineDash(dashed ? [8, 5] : []);
    context.beginPath();
    context.moveTo(centre, centre);
    context.lineTo(end.x, end.y);
    context.stroke();
    context.setLineDash([]);
    context.beginPath();
    context.moveTo(end.x, end.y);
    context.lineTo(end.x - 12 * Math.sin(radians - 0.35), end.y + 12 * Math.cos(radians - 0.35));
    context.lineTo(end.x - 12 * Math.sin(radians + 0.35), end.y + 12 * Math.cos(radians + 0.35));
    context.closePath();
    context.fill();
    var place = tip(degrees, length + 0.12);
    context.fillText(label, place.x, place.y);
  }

  function drawFrame() {
    var centre = canvas.width / 2;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.strokeStyle = '#c3ccd8';
    context.lineWidth = 1;
    context.beginPath();
    context.arc(centre, centre, canvas.width * 0.38, 0, 2 * Math.PI);
    context.moveTo(centre, 8);
    context.lineTo(centre, canvas.height - 8);
    context.moveTo(8, centre);
    context.lineTo(canvas.width - 8, centre);
    context.stroke();
  }

  function draw() {
    drawFrame();
    var angles = chosenAngles();
    if (!angles) {
      caption.textContent = 'Нет измерений за выбранный период.';
      return;
    }
    context.font = 'bold 14px sans-serif';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    PHASES.forEach(function (phase, i) {
      var voltage = angles.voltage[i];
      arrow(voltage, 1, phase.colour, 'U' + phase.name.toLowerCase(), false);
      arrow(voltage + angles.factor[i], CURRENT_LENGTH, phase.colour, 'I' + phase.name.toLowerCase(), true);
    });
    caption.textContent = angles.label + ': φA ' + angles.factor[0] + '°, φB ' + angles.factor[1] + '°, φC ' +
      angles.factor[2] + '°, угол (Ua, Ub) ' + angles.voltage[1] + '°, угол (Ua, Uc) ' + angles.voltage[2] + '°';
  }

  choice.addEventListener('change', draw);
  draw();
})();
