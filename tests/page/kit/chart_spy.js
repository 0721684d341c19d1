// Serves the chart library with a recorder around createChart, so tests read what the page drew.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { REPO_ROOT } = require('./server');

const LIBRARY = path.join(REPO_ROOT, 'node_modules', 'lightweight-charts', 'dist',
  'lightweight-charts.standalone.production.js');

// Runs in the page after the library. Every chart the page creates is listed in window.__charts
// with its options, its series (options, last data, markers, price lines), removal, fits and the
// logical ranges it was given; the real chart still draws.
function recorder() {
  const real = window.LightweightCharts;
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const charts = [];
  const wrapped = new WeakSet();
  window.__charts = charts;
  // The live chart objects, index for index, for tests that act on a chart as a user would.
  window.__chartObjects = [];

  function recordSeries(chartRecord, kind, series, options) {
    const record = { kind, options: copy(options), data: null, setDataCalls: 0, markers: null, priceLines: [] };
    chartRecord.series.push(record);
    const setData = series.setData.bind(series);
    series.setData = (data) => {
      record.data = copy(data);
      record.setDataCalls += 1;
      return setData(data);
    };
    const setMarkers = series.setMarkers.bind(series);
    series.setMarkers = (markers) => {
      record.markers = copy(markers);
      return setMarkers(markers);
    };
    const createPriceLine = series.createPriceLine.bind(series);
    series.createPriceLine = (lineOptions) => {
      record.priceLines.push(copy(lineOptions));
      return createPriceLine(lineOptions);
    };
    return series;
  }

  function createChart(container, options) {
    const chart = real.createChart(container, options);
    const record = {
      container: container.id, options: copy(options), series: [], removed: false,
      fits: 0, ranges: [], scaleOptions: {},
    };
    charts.push(record);
    window.__chartObjects.push(chart);
    const addCandles = chart.addCandlestickSeries.bind(chart);
    chart.addCandlestickSeries = (seriesOptions) => recordSeries(record, 'candles', addCandles(seriesOptions), seriesOptions);
    const addHistogram = chart.addHistogramSeries.bind(chart);
    chart.addHistogramSeries = (seriesOptions) => recordSeries(record, 'histogram', addHistogram(seriesOptions), seriesOptions);
    const remove = chart.remove.bind(chart);
    chart.remove = () => {
      record.removed = true;
      return remove();
    };
    const priceScale = chart.priceScale.bind(chart);
    chart.priceScale = (id) => {
      const scale = priceScale(id);
      if (wrapped.has(scale)) return scale;
      wrapped.add(scale);
      const apply = scale.applyOptions.bind(scale);
      scale.applyOptions = (scaleOptions) => {
        record.scaleOptions[id] = copy(scaleOptions);
        return apply(scaleOptions);
      };
      return scale;
    };
    const timeScale = chart.timeScale.bind(chart);
    chart.timeScale = () => {
      const scale = timeScale();
      if (wrapped.has(scale)) return scale;
      wrapped.add(scale);
      const fit = scale.fitContent.bind(scale);
      scale.fitContent = () => {
        record.fits += 1;
        return fit();
      };
      const setRange = scale.setVisibleLogicalRange.bind(scale);
      scale.setVisibleLogicalRange = (range) => {
        record.ranges.push(copy(range));
        return setRange(range);
      };
      return scale;
    };
    return chart;
  }

  window.LightweightCharts = Object.freeze({ ...real, createChart });
}

// Server overrides for PageKit.launch: the library followed by the recorder.
function chartSpyOverrides() {
  return { '/lightweight-charts.js': `${fs.readFileSync(LIBRARY, 'utf8')}\n(${recorder.toString()})();\n` };
}

module.exports = { chartSpyOverrides };
