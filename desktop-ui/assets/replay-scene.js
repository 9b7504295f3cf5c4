// 3D replay scene: the recorded driving lines of laps A and B, a generic car per lap placed and turned along
// its measured path, an optional approximate road, and the orbit, chase and overhead cameras. Loaded on demand
// as a module the first time the 3D view is chosen. Nothing here is measured data: road, width and car are
// illustrative.
//
//   createScene(host)  -> {load(model, {road, colour, map}), draw(a, b), resize(), setCamera(mode), setMap(map),
//                          setRoad(flag), dispose(), describe()}
// Throws when no WebGL renderer can be made; the workspace falls back to the top view.
import * as THREE from './vendor/three.module.min.js';
import { buildRoad } from './replay-road.js';

const COLOURS = [0x58aaff, 0xffba66];
const BRAKE = 0xff665c;
const THROTTLE = 0x48cf9a;
const LINE_LIFT = 0.08;
const CAMERAS = ['overview', 'chase', 'overhead'];

function disposeObject(object) {
  object.traverse((child) => {
    if (child.geometry) child.geometry.dispose();
    const materials = Array.isArray(child.material) ? child.material : child.material ? [child.material] : [];
    for (const material of materials) material.dispose();
  });
}

function makeCar(colour) {
  const group = new THREE.Group();
  const body = new THREE.MeshStandardMaterial({ color: colour, roughness: 0.55, metalness: 0.25 });
  const part = (geometry, material, x, y, z) => {
    const mesh = new THREE.Mesh(geometry, material);
    mesh.position.set(x, y, z);
    group.add(mesh);
    return mesh;
  };
  part(new THREE.BoxGeometry(1.85, 0.6, 4.35), body, 0, 0.65, 0);
  part(new THREE.BoxGeometry(1.4, 0.65, 1.7), new THREE.MeshStandardMaterial({ color: 0x273744, roughness: 0.3 }), 0, 1.25, 0.1);
  const tyre = new THREE.MeshStandardMaterial({ color: 0x111318 });
  for (const x of [-0.96, 0.96]) {
    for (const z of [-1.35, 1.3]) {
      const wheel = part(new THREE.CylinderGeometry(0.36, 0.36, 0.25, 12), tyre, x, 0.36, z);
      // The cylinder's axis runs across the car.
      wheel.rotation.z = Math.PI / 2;
    }
  }
  part(new THREE.BoxGeometry(1.8, 0.1, 0.45), body, 0, 1.15, 1.75);
  group.visible = false;
  return group;
}

function lineOf(path, index, world, byInputs) {
  const positions = [];
  const colours = [];
  const base = new THREE.Color(COLOURS[index]);
  const brake = new THREE.Color(BRAKE);
  const throttle = new THREE.Color(THROTTLE);
  const colourOf = (point) => {
    if (!byInputs) return base;
    const row = point.row || [];
    if (Number.isFinite(row[3]) && row[3] > 0.05) return brake;
    if (Number.isFinite(row[2]) && row[2] > 0.05) return throttle;
    return base;
  };
  const points = path.points;
  for (let i = 1; i < points.length; i += 1) {
    const p = points[i];
    if (!p.joined) continue;
    const q = points[i - 1];
    for (const end of [q, p]) {
      positions.push(end.x, (world ? end.y : 0) + LINE_LIFT, end.z);
      const c = colourOf(end);
      colours.push(c.r, c.g, c.b);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.Float32BufferAttribute(colours, 3));
  return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ vertexColors: true }));
}

export function createScene(host) {
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: false });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.75));
  renderer.setClearColor(0x14181d, 1);
  const canvas = renderer.domElement;
  canvas.setAttribute('aria-label', '3D recorded lap replay');
  canvas.style.touchAction = 'none';
  host.appendChild(canvas);

  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(48, 1, 0.1, 100000);
  scene.add(new THREE.HemisphereLight(0xe9f3ff, 0x29313a, 2.6));
  const sun = new THREE.DirectionalLight(0xffffff, 2);
  sun.position.set(40, 90, 20);
  scene.add(sun);

  const content = new THREE.Group();
  scene.add(content);
  let model = null;
  let cars = [];
  let mode = 'overview';
  let angle = 0.65;
  let elevation = 0.8;
  let zoom = 1;
  let road = null;
  let roadVisible = false;
  let roadMap = null;
  let colour = false;
  let centre = new THREE.Vector3();
  let span = 40;
  let lastStates = [null, null];
  let drag = null;
  let disposed = false;

  const world = () => !!model && model.coordinateSpace === 'lmu-world';

  function resize() {
    const box = host.getBoundingClientRect();
    if (!(box.width >= 1) || !(box.height >= 1)) return;
    renderer.setSize(box.width, box.height, false);
    canvas.style.width = box.width + 'px';
    canvas.style.height = box.height + 'px';
    camera.aspect = box.width / box.height;
    camera.updateProjectionMatrix();
  }

  function clearContent() {
    for (const child of [...content.children]) {
      content.remove(child);
      disposeObject(child);
    }
    road = null;
    cars = [];
  }

  function setMap(map) {
    if ((map || null) === roadMap) return;
    if (road) {
      content.remove(road);
      disposeObject(road);
      road = null;
    }
    roadMap = map || null;
    if (!roadMap || !model) return;
    road = buildRoad(roadMap, model);
    if (road) {
      road.visible = roadVisible;
      content.add(road);
    }
  }

  function load(next, options = {}) {
    clearContent();
    model = next || null;
    roadMap = null;
    roadVisible = options.road === true;
    colour = options.colour === true;
    zoom = 1;
    lastStates = [null, null];
    if (!model) return;
    const b = model.bounds;
    centre = new THREE.Vector3((b.minX + b.maxX) / 2, world() ? (b.minY + b.maxY) / 2 : 0, (b.minZ + b.maxZ) / 2);
    span = Math.max(40, b.maxX - b.minX, b.maxZ - b.minZ);
    setMap(options.map || null);
    for (let i = 0; i < 2; i += 1) {
      const path = model.paths[i];
      if (path) content.add(lineOf(path, i, world(), colour));
      const car = makeCar(COLOURS[i]);
      cars.push(car);
      content.add(car);
    }
  }

  function place(car, state) {
    if (!state) {
      car.visible = false;
      return;
    }
    car.visible = true;
    car.position.set(state.x, world() ? state.y : 0, state.z);
    if (state.direction) car.rotation.set(0, Math.atan2(-state.direction.dx, -state.direction.dz), 0);
  }

  function orbit() {
    const radius = span * 1.3 * zoom;
    camera.up.set(0, 1, 0);
    camera.position.set(
      centre.x + Math.sin(angle) * Math.cos(elevation) * radius,
      centre.y + Math.sin(elevation) * radius,
      centre.z + Math.cos(angle) * Math.cos(elevation) * radius);
    camera.lookAt(centre);
  }

  function draw(a, b) {
    if (!model || disposed) return;
    lastStates = [a || null, b || null];
    cars.forEach((car, i) => place(car, lastStates[i]));
    const target = lastStates[0] || lastStates[1];
    const height = target ? (world() ? target.y : 0) : 0;
    const horizontal = target && target.direction ? Math.hypot(target.direction.dx, target.direction.dz) : 0;
    if (mode === 'chase' && target && horizontal > 0) {
      const ux = target.direction.dx / horizontal;
      const uz = target.direction.dz / horizontal;
      camera.up.set(0, 1, 0);
      camera.position.set(target.x - ux * 17 * zoom, height + 8 * zoom, target.z - uz * 17 * zoom);
      camera.lookAt(target.x + ux * 8, height + 1, target.z + uz * 8);
    } else if (mode === 'overhead') {
      const focus = target ? new THREE.Vector3(target.x, height, target.z) : centre.clone();
      camera.up.set(0, 0, -1);
      camera.position.set(focus.x, focus.y + 65 * zoom, focus.z);
      camera.lookAt(focus);
    } else {
      orbit();
    }
    renderer.render(scene, camera);
  }

  function setCamera(next) {
    if (!CAMERAS.includes(next)) return;
    mode = next;
    zoom = 1;
  }

  canvas.addEventListener('pointerdown', (event) => {
    drag = { x: event.clientX, y: event.clientY };
    if (canvas.setPointerCapture) {
      try { canvas.setPointerCapture(event.pointerId); } catch {}
    }
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    drag = { x: event.clientX, y: event.clientY };
    if (dx === 0 && dy === 0) return;
    mode = 'overview';
    angle -= 0.008 * dx;
    elevation = Math.min(1.5, Math.max(0.12, elevation + 0.005 * dy));
    draw(lastStates[0], lastStates[1]);
  });
  const endDrag = () => { drag = null; };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    zoom = Math.min(8, Math.max(0.15, zoom * Math.exp(0.001 * event.deltaY)));
    draw(lastStates[0], lastStates[1]);
  }, { passive: false });

  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => resize()) : null;
  if (observer) observer.observe(host);
  resize();

  return Object.freeze({
    load,
    draw,
    resize,
    setCamera,
    setMap,
    setRoad(flag) {
      roadVisible = flag === true;
      if (road) road.visible = roadVisible;
    },
    dispose() {
      disposed = true;
      if (observer) observer.disconnect();
      clearContent();
      scene.traverse((child) => disposeObject(child));
      renderer.dispose();
      canvas.remove();
    },
    // What the scene shows, for tests and diagnostics.
    describe() {
      return {
        camera: mode,
        zoom,
        position: camera.position.toArray(),
        up: camera.up.toArray(),
        cars: cars.map((car) => ({ visible: car.visible, position: car.position.toArray(), heading: car.rotation.y })),
        lines: content.children.filter((child) => child.isLineSegments).map((line) => {
          const positions = line.geometry.getAttribute('position');
          const colours = line.geometry.getAttribute('color');
          return { segments: positions.count / 2, heights: [positions.getY(0), positions.getY(positions.count - 1)],
            firstColour: colours.count ? [colours.getX(0), colours.getY(0), colours.getZ(0)] : null };
        }),
        road: road ? { visible: road.visible, vertices: road.geometry.getAttribute('position').count,
          minY: road.geometry.boundingBox.min.y, maxY: road.geometry.boundingBox.max.y, id: road.id } : null,
      };
    },
  });
}
